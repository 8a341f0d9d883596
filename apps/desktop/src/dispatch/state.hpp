#pragma once
// The shared state objects of the application, reached by their type.
//
// The bag is generic: which objects it holds is decided at start
// (`app::register_shared_state` in app/state.hpp, the set-up hook and the
// shell), not here.
//
// A command body reaches an object with `state.get<pty::PtyManager>()`.
// A type names itself for diagnostics and the command table with a
// `static constexpr const char* kStateName`.
#include <memory>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace quillmark::app {

class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Registers `value` as the object of type T. False (and nothing changes)
  // when a T is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return insert(std::type_index(typeid(T)), name_of<T>(), std::static_pointer_cast<void>(std::move(value)));
  }

  // The T registered, or nullptr while none is.
  template <class T>
  T* try_get() const {
    return static_cast<T*>(find(std::type_index(typeid(T))).get());
  }
  template <class T>
  std::shared_ptr<T> shared() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }
  // The T registered. Asking for a type that is not registered is a
  // programming error: the process ends with a line naming the type.
  template <class T>
  T& get() const {
    T* p = try_get<T>();
    if (!p) missing(name_of<T>());
    return *p;
  }

  bool has(const std::string& name) const;
  // The names of the registered types, in registration order.
  std::vector<std::string> names() const;

 private:
  template <class T>
  static std::string name_of() {
    if constexpr (requires { T::kStateName; }) {
      return T::kStateName;
    } else {
      return typeid(T).name();
    }
  }
  bool insert(std::type_index type, std::string name, std::shared_ptr<void> value);
  std::shared_ptr<void> find(std::type_index type) const;
  [[noreturn]] static void missing(const std::string& name);

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::string> order_;
};

}  // namespace quillmark::app
