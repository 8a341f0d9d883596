#pragma once
// A system library opened when it is first needed instead of linked. A linked
// library, and every library it needs in turn, is mapped and relocated by the
// dynamic loader before main on every start, whether the session ever uses it
// or not. The library is opened once and never closed; its functions are
// bound by name to pointers of the types its header declares.
#include <dlfcn.h>

#include <string>

namespace quillmark::dynlib {

class Library {
 public:
  // `soname` is the library the build compiled against ("libcurl.so.4").
  explicit Library(const char* soname) : soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      error_ = std::string(soname) + " could not be loaded: " + (why ? why : "not found");
    }
  }

  // Binds `fn` to the function `name`; the first one missing becomes the error.
  template <class F>
  void bind(F& fn, const char* name) {
    fn = handle_ ? reinterpret_cast<F>(::dlsym(handle_, name)) : nullptr;
    if (!fn && error_.empty()) error_ = std::string(soname_) + " has no function " + name;
  }

  // Why the library cannot be used; empty when it was opened and every bound
  // function was found.
  const std::string& error() const { return error_; }
  void fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
  }

 private:
  const char* soname_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace quillmark::dynlib
