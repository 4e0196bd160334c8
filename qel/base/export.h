// QEL_API marks the declarations that libQelBase exports.
//
// The library is built with hidden visibility: only what carries QEL_API is
// part of its ABI. Put it on exported functions and classes, never on
// anything internal:
//
//   QEL_API void* Malloc(std::size_t size);
//   class QEL_API ExceptionBase : public std::exception { ... };
#pragma once

#define QEL_API __attribute__((visibility("default")))
