// The Pixabay download against the local TLS server, reached under the real
// Pixabay host names so the host rule is exercised as shipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../base/tests/support/local_server.hpp"
#include "agent/tools/stock_and_docs.hpp"
#include "base/http.hpp"

namespace quillmark::stock {
namespace {

namespace stdfs = std::filesystem;

// All tests share one local TLS server, started once for the suite. Its certificates live in a
// temporary directory created by mkdtemp.
class StockDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (stdfs::temp_directory_path() / "qm-stock-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of tmpl's own buffer, which is why a mutable string is passed.
    tls_dir_ = ::mkdtemp(tmpl.data());
    server_ = new quillmark::testing::LocalServer(tls_dir_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    stdfs::remove_all(tls_dir_);
  }
  // A port of 0 means the server did not start; its error is shown.
  void SetUp() override { ASSERT_NE(server_->port(), 0) << server_->error(); }

  // The client trusts only the test CA. connect_to sends both Pixabay host names and example.org
  // to the loopback server, so the real names pass through download's host rule.
  static http::Client client() {
    http::Options o;
    o.ca_file = (tls_dir_ / "ca.pem").string();
    std::string port = std::to_string(server_->port());
    o.connect_to = {"pixabay.com:443:127.0.0.1:" + port, "cdn.pixabay.com:443:127.0.0.1:" + port,
                    "example.org:443:127.0.0.1:" + port};
    return http::Client(o);
  }
  // The server answers this path with a 302 to the url-encoded target.
  static std::string redirect(const std::string& host, const std::string& to) {
    return "https://" + host + "/redirect?to=" + http::url_encode(to);
  }

  static inline stdfs::path tls_dir_;
  static inline quillmark::testing::LocalServer* server_ = nullptr;
};

TEST_F(StockDownload, ImagesWithinTheLimitArriveWhole) {
  auto c = client();
  const std::string limit = std::to_string(kDownloadLimit);
  // Exactly kDownloadLimit bytes are accepted both with a declared length and when chunked. A
  // media type with a parameter still counts as an image.
  for (const std::string& query : {"type=image/png&size=" + limit, "type=image/jpeg;%20q=1&chunked=1&size=" + limit}) {
    auto r = download(c, "https://pixabay.com/image?" + query);
    ASSERT_TRUE(r.ok()) << query << ": " << r.error();
    EXPECT_EQ(r.value().size(), kDownloadLimit) << query;
  }
}

TEST_F(StockDownload, RefusedAnswers) {
  auto c = client();
  const std::string over = std::to_string(kDownloadLimit + 1);
  struct Case { std::string url; std::string error; };
  // A type that is not an accepted image is refused, including one with a control byte. One byte
  // past the limit is refused whether sent, chunked or only declared, and zero bytes is empty.
  // Other statuses are reported with their line, and a redirect off the Pixabay hosts or to http
  // stops at the 302.
  const Case cases[] = {
      {"https://pixabay.com/image?type=image/webp", "not an image"},
      {"https://pixabay.com/image?type=none", "not an image"},
      {"https://pixabay.com/image?type=image/jpeg%01", "not an image"},
      {"https://pixabay.com/image?size=" + over, "the image is too big"},
      {"https://pixabay.com/image?size=" + over + "&chunked=1", "the image is too big"},
      {"https://pixabay.com/image?size=10&length=" + over, "the image is too big"},
      {"https://pixabay.com/image?size=0", "the image is empty"},
      {"https://pixabay.com/status/404", "Pixabay answered 404 Not Found"},
      {redirect("pixabay.com", "https://example.org/image"), "Pixabay answered 302 Found"},
      {redirect("pixabay.com", "http://cdn.pixabay.com/image"), "Pixabay answered 302 Found"},
      // Two redirects are followed, a third is the answer.
      {redirect("pixabay.com", redirect("cdn.pixabay.com", redirect("pixabay.com", "https://pixabay.com/image"))),
       "Pixabay answered 302 Found"},
  };
  for (const auto& c_ : cases) {
    auto r = download(c, c_.url);
    ASSERT_FALSE(r.ok()) << c_.url;
    EXPECT_EQ(r.error(), c_.error) << c_.url;
  }
  // Two redirects between Pixabay hosts are followed to the final image.
  auto two = download(c, redirect("pixabay.com", redirect("cdn.pixabay.com", "https://pixabay.com/image?size=5")));
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two.value().size(), 5u);
}

}  // namespace
}  // namespace quillmark::stock
