#include <gtest/gtest.h>

#include <nv/http.h>

#include "net/errors.h"
#include "net/transfer_queue.h"

namespace nv::net {
namespace {

TEST(UrlTest, SendsOnlyWhatMayStandInARequestLine) {
    struct Case {
        std::string text, wire;
    };
    const Case cases[] = {
        {"https://host", "https://host"},
        {"HTTPS://Host:8983/solr", "HTTPS://Host:8983/solr"},
        {"http://[::1]:80/a", "http://[::1]:80/a"},
        {"http://host?q=*:*&fq=filename:(IN+\"a%20b.nvz\",\"c\")+AND+x:\"true\"",
         "http://host?q=*:*&fq=filename:(IN+%22a%20b.nvz%22,%22c%22)+AND+x:%22true%22"},
        {"http://host/a b\tc\r\nX: y", "http://host/a%20b%09c%0D%0AX:%20y"},
        {std::string("http://host/a\0b", 15), "http://host/a%00b"},
        {"http://host/\xC3\xA9", "http://host/%C3%A9"},
        {"http://host/<>\\^`{|}[]#x", "http://host/%3C%3E%5C%5E%60%7B%7C%7D%5B%5D%23x"},
        {"http://host#x", "http://host/%23x"},
        {"http://host/100%/%4/%zz/%4a", "http://host/100%25/%254/%25zz/%4a"},
        {"http://host/../a/./b", "http://host/../a/./b"},
    };
    for (const Case& each : cases) {
        boost::system::error_code error;
        const auto url = http::Url::createUrl(each.text, error);
        EXPECT_FALSE(error) << each.text;
        EXPECT_EQ(url.text(), each.text);
        EXPECT_EQ(url.wireText(), each.wire);
    }
}

TEST(UrlTest, RefusesWhatNamesNoServer) {
    struct Case {
        const char* text;
        Error error;
    };
    const Case cases[] = {
        {"", Error::kUrlWithoutScheme},
        {"/drivers/select", Error::kUrlWithoutScheme},
        {"host/drivers", Error::kUrlWithoutScheme},
        {" https://host", Error::kUrlWithoutScheme},
        {"://host", Error::kUrlWithoutScheme},
        {"ftp://host", Error::kUrlSchemeNotSupported},
        {"file:///etc/passwd", Error::kUrlSchemeNotSupported},
        {"https://", Error::kUrlWithoutHost},
        {"https:///path", Error::kUrlWithoutHost},
        {"https://:443/", Error::kUrlWithoutHost},
        {"https://ho st/", Error::kUrlBadHost},
        {"https://host\r\nX/", Error::kUrlBadHost},
        {"https://[::1/", Error::kUrlBadHost},
        {"https://[::1]x/", Error::kUrlBadHost},
        {"https://[name]/", Error::kUrlBadHost},
        {"https://host:0/", Error::kUrlBadPort},
        {"https://host:65536/", Error::kUrlBadPort},
        {"https://host:99999999999999999999/", Error::kUrlBadPort},
        {"https://host:8a/", Error::kUrlBadPort},
        {"https://user:secret@host/", Error::kUrlCredentials},
    };
    for (const Case& each : cases) {
        boost::system::error_code error;
        const auto url = http::Url::createUrl(each.text, error);
        EXPECT_EQ(error, errorCode(each.error)) << each.text;
        EXPECT_EQ(url.wireText(), "") << each.text;
    }
}

TEST(ServerOfTest, GivesEqualServersOneName) {
    EXPECT_EQ(serverOf("HTTPS://Host/a?b:c"), serverOf("https://host:443"));
    EXPECT_EQ(serverOf("http://host:/x"), serverOf("http://host:80/"));
    EXPECT_EQ(serverOf("http://[::1]/x"), serverOf("http://[::1]:80?a"));
    EXPECT_NE(serverOf("http://host/"), serverOf("https://host/"));
    EXPECT_NE(serverOf("http://host:81/"), serverOf("http://host/"));
}

}  // namespace
}  // namespace nv::net
