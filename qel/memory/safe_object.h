// SafeObject and SafeRef: non-owning references that find their object gone
// instead of dangling.
//
//   class Owner : public qel::SafeObject { ... };
//   auto* owner = new Owner;
//   qel::SafeRef<Owner> ref(owner);
//   ref->Work();           // the object, while it lives
//   delete owner;
//   ref.TryGet();          // nullptr
//   ref->Work();           // throws qel::Exception::NullptrException
//
// The object's safe handle, an {object pointer, count} block on the library
// heap, is created on first demand and outlives the object while references
// hold it. Handles are created with one compare-and-swap and counted
// atomically, so references may be taken from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "qel/memory/allocation.h"
#include "qel/memory/exceptions.h"

namespace qel {

class SafeObject;

/// The block shared by an object and every reference to it.
struct SafeHandle {
  std::atomic<SafeObject*> object;  // null once the object is destroyed
  std::atomic<std::int32_t> count;  // the object's own count while it lives, plus one per reference

  /// Drops one count, freeing the handle with the last one.
  void Release() noexcept {
    if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) Free(this);
  }
};

/// Base of objects that can be referenced through a safe handle.
class SafeObject {
 public:
  SafeObject() noexcept = default;
  // A copy is a different object: it gets a handle of its own on demand.
  SafeObject(const SafeObject&) noexcept {}
  SafeObject& operator=(const SafeObject&) noexcept { return *this; }

  /// Retires the handle: every reference now finds the object gone.
  ~SafeObject() { RetireSafeHandle(); }

  /// The object's handle, created on first demand. Concurrent first calls all
  /// get the same handle. Throws Exception::E_NotEnoughMemory.
  [[nodiscard]] SafeHandle* GetSafeHandle() const {
    if (SafeHandle* existing = m_handle.load(std::memory_order_acquire)) return existing;
    auto* created = static_cast<SafeHandle*>(Malloc(sizeof(SafeHandle)));
    new (created) SafeHandle{{const_cast<SafeObject*>(this)}, {1}};
    SafeHandle* expected = nullptr;
    if (m_handle.compare_exchange_strong(expected, created, std::memory_order_acq_rel, std::memory_order_acquire))
      return created;
    created->object.store(nullptr, std::memory_order_relaxed);
    created->Release();
    return expected;
  }

 protected:
  /// Detaches the handle from the object before the object's own
  /// destructor ends; later calls do nothing. Classes that must look gone
  /// while they tear down call it early.
  void RetireSafeHandle() noexcept {
    if (SafeHandle* handle = m_handle.exchange(nullptr, std::memory_order_acq_rel)) {
      handle->object.store(nullptr, std::memory_order_release);
      handle->Release();
    }
  }

 private:
  mutable std::atomic<SafeHandle*> m_handle{nullptr};
};

/// A handle reference: one count on an object's safe handle. It never keeps
/// the object alive; it only tells whether it still lives.
template <class T>
class SafeRef {
  static_assert(std::is_base_of_v<SafeObject, T>, "SafeRef refers to classes derived from qel::SafeObject");

 public:
  SafeRef() noexcept = default;
  /// References `object`; null gives an empty reference.
  explicit SafeRef(const T* object) { Reset(object); }
  SafeRef(const SafeRef& other) noexcept : m_handle(other.m_handle) { Retain(); }
  SafeRef(SafeRef&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  SafeRef& operator=(const SafeRef& other) noexcept {
    SafeRef(other).Swap(*this);
    return *this;
  }
  SafeRef& operator=(SafeRef&& other) noexcept {
    SafeRef(std::move(other)).Swap(*this);
    return *this;
  }
  ~SafeRef() { Reset(); }

  /// Refers to `object` instead (null: to nothing). Throws
  /// Exception::E_NotEnoughMemory when the object's handle cannot be created;
  /// the reference is then unchanged.
  void Reset(const T* object) {
    SafeHandle* handle = object != nullptr ? static_cast<const SafeObject*>(object)->GetSafeHandle() : nullptr;
    Reset();
    m_handle = handle;
    Retain();
  }

  /// Drops the reference.
  void Reset() noexcept {
    if (m_handle != nullptr) std::exchange(m_handle, nullptr)->Release();
  }

  /// The object, or null when the reference is empty or the object is gone.
  [[nodiscard]] T* TryGet() const noexcept {
    if (m_handle == nullptr) return nullptr;
    return static_cast<T*>(m_handle->object.load(std::memory_order_acquire));
  }

  /// The object. Throws Exception::NullptrException when the reference is
  /// empty or the object is gone.
  [[nodiscard]] T& Get() const {
    T* object = TryGet();
    if (object == nullptr) throw Exception::NullptrException();
    return *object;
  }

  T* operator->() const { return &Get(); }
  T& operator*() const { return Get(); }
  explicit operator bool() const noexcept { return TryGet() != nullptr; }

  /// True when the reference holds a handle at all, alive or not.
  [[nodiscard]] bool HasHandle() const noexcept { return m_handle != nullptr; }

  void Swap(SafeRef& other) noexcept { std::swap(m_handle, other.m_handle); }

 private:
  void Retain() noexcept {
    if (m_handle != nullptr) m_handle->count.fetch_add(1, std::memory_order_relaxed);
  }

  SafeHandle* m_handle = nullptr;
};

}  // namespace qel
