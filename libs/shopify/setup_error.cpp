/*
 * Turns each SetupError alternative into the sentence shown to the merchant, with one visitor
 * overload per alternative.
 */
#include "shopify/setup_error.hpp"

#include <fmt/format.h>

namespace quillmark::shopify {

std::string SetupError::text() const {
  // std::visit needs an overload for every variant alternative, so a new alternative without a
  // case here fails to compile.
  struct Visitor {
    std::string operator()(const InvalidName&) const {
      return "Project names use lowercase letters, numbers and dashes (max 63).";
    }
    std::string operator()(const InvalidStore&) const {
      // The suffix fills both places, so the example reads "aurora-coffee.myshopify.com".
      return fmt::format("Enter the store's {} domain, e.g. aurora-coffee{}", kStoreDomainSuffix,
                         kStoreDomainSuffix);
    }
    std::string operator()(const FolderExists& e) const {
      return fmt::format("A folder named {} already exists. Choose another project name.", e.name);
    }
    std::string operator()(const Failed& e) const { return fmt::format("{} failed: {}", e.label, e.detail); }
    std::string operator()(const Io& e) const { return e.message; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace quillmark::shopify
