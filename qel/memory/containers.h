// The library's strings and containers: the standard ones over the library
// heap.
//
//   qel::WString name = L"scan_01";   // UTF-16 code units in wchar_t
//   qel::Vector<float> heights(1024);
//   qel::Map<qel::String, int> counts;
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qel/memory/allocator.h"

namespace qel {

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;
using WString = std::basic_string<wchar_t, std::char_traits<wchar_t>, Allocator<wchar_t>>;

template <class T>
using Vector = std::vector<T, Allocator<T>>;

template <class Key, class Value, class Compare = std::less<Key>>
using Map = std::map<Key, Value, Compare, Allocator<std::pair<const Key, Value>>>;

}  // namespace qel
