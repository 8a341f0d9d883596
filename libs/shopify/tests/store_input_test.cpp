// Store addresses and the set-up error sentences.
#include <gtest/gtest.h>

#include <string>

#include "shopify/setup_error.hpp"
#include "shopify/store_domain.hpp"

using namespace quillmark::shopify;

namespace {
// Every rejected store input gives this one sentence, which invalid_store() also returns.
const std::string kBad = "Enter the store's .myshopify.com domain, e.g. aurora-coffee.myshopify.com";
}

TEST(StoreDomain, ValidFormsGiveTheOneNormalForm) {
  struct Case {
    std::string input, want;
  };
  // Sixty characters is the longest handle accepted; the next test rejects 61, with or without the
  // suffix.
  const std::string h60(60, 'a');
  const Case cases[] = {
      {"aurora-coffee", "aurora-coffee.myshopify.com"},
      {"  Aurora-Coffee.MyShopify.com  ", "aurora-coffee.myshopify.com"},
      {"https://aurora-coffee.myshopify.com/admin/themes?x=1", "aurora-coffee.myshopify.com"},
      {"\thttps://https://AURORA-COFFEE.myshopify.com/\n", "aurora-coffee.myshopify.com"},
      {"http://http://aurora-coffee.myshopify.com", "aurora-coffee.myshopify.com"},
      {"https://http://aurora-coffee", "aurora-coffee.myshopify.com"},
      {"aurora-coffee.myshopify.com/", "aurora-coffee.myshopify.com"},
      {"7shop", "7shop.myshopify.com"},
      {"shop-", "shop-.myshopify.com"},
      {h60, h60 + ".myshopify.com"},
      {h60 + ".myshopify.com", h60 + ".myshopify.com"},
  };
  for (const auto& c : cases) {
    auto r = normalize_store_domain(c.input);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(r.value(), c.want) << c.input;
  }
}

TEST(StoreDomain, InvalidFormsGiveTheStoreSentence) {
  const std::string inputs[] = {
      "",
      "   ",
      std::string(61, 'a'),
      std::string(61, 'a') + ".myshopify.com",
      "-shop",
      "shop.example.com",                       // a custom domain
      "www.aurora-coffee.com",
      "shop.aurora.myshopify.com",              // a sub-domain
      "aurora-coffee.myshopify.com:443",        // a port
      "aurora_coffee",
      "café",
      ".myshopify.com",
      "https://",
      "http://https://aurora-coffee",           // https:// after http:// is not removed
      "aurora-coffee.myshopify.com.myshopify.com",
      "/aurora-coffee",
      "aurora coffee",
  };
  for (const auto& in : inputs) {
    auto r = normalize_store_domain(in);
    ASSERT_FALSE(r.ok()) << in << " gave " << r.value();
    // The error is of kind InvalidStore as well as carrying the sentence.
    EXPECT_TRUE(r.error().is<SetupError::InvalidStore>());
    EXPECT_EQ(r.error().text(), kBad);
  }
}

TEST(SetupError, Sentences) {
  EXPECT_EQ(SetupError::invalid_name().text(), "Project names use lowercase letters, numbers and dashes (max 63).");
  EXPECT_EQ(SetupError::invalid_store().text(), kBad);
  EXPECT_EQ(SetupError::folder_exists("aurora-coffee").text(),
            "A folder named aurora-coffee already exists. Choose another project name.");
  // failed() joins the step and the reason with " failed: ".
  EXPECT_EQ(SetupError::failed("Copy your theme", "Connect the store first").text(),
            "Copy your theme failed: Connect the store first");
  EXPECT_EQ(SetupError::io("Permission denied").text(), "Permission denied");
}
