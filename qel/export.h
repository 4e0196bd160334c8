// QEL_API marks the declarations that the QelBase library exports.
//
// Only what carries QEL_API is part of its ABI. Put it on exported functions
// and classes, never on anything internal:
//
//   QEL_API void* Malloc(std::size_t size);
//   class QEL_API ExceptionBase : public std::exception { ... };
//
// On Linux the library is built with hidden visibility and QEL_API makes a
// declaration visible. On Windows it exports the declaration from
// QelBase.dll while the library is built, and imports it from there in
// every other module.
#pragma once

#if defined(_WIN32)
#if defined(QEL_BUILDING_LIBRARY)
#define QEL_API __declspec(dllexport)
#else
#define QEL_API __declspec(dllimport)
#endif
#else
#define QEL_API __attribute__((visibility("default")))
#endif
