#pragma once
// The one error of the merchant's store and project set-up input. Its sentence
// is the only thing a caller shows; no variant name reaches the interface.
#include <string>
#include <string_view>
#include <variant>

namespace quillmark::shopify {

// The platform's store domain suffix, with its leading dot.
inline constexpr std::string_view kStoreDomainSuffix = ".myshopify.com";

struct SetupError {
  struct InvalidName {};
  struct InvalidStore {};
  struct FolderExists {
    std::string name;  // the project name, not the folder's path
  };
  struct Failed {
    std::string label;
    std::string detail;
  };
  struct Io {
    std::string message;  // the operating system's own text
  };
  std::variant<InvalidName, InvalidStore, FolderExists, Failed, Io> value;

  static SetupError invalid_name() { return {InvalidName{}}; }
  static SetupError invalid_store() { return {InvalidStore{}}; }
  static SetupError folder_exists(std::string name) { return {FolderExists{std::move(name)}}; }
  static SetupError failed(std::string label, std::string detail) {
    return {Failed{std::move(label), std::move(detail)}};
  }
  static SetupError io(std::string message) { return {Io{std::move(message)}}; }

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  // The sentence shown to the merchant.
  std::string text() const;
};

}  // namespace quillmark::shopify
