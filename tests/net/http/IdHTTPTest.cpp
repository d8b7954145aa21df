// Request header lines, response header taking and RFC 1123 dates, without a
// network.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/http/IdHTTP.h"
#include "net/transport/IdGlobal.h"
#include "platform/Exception.h"
#include "tests/net/http/HttpHeaderFuzz.h"

namespace {

TDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
}

constexpr double kHour = 1.0 / 24;
constexpr double kMinute = kHour / 60;
// Two date-times closer than this are the same second.
constexpr double kSameSecond = 1e-7;

TEST(InternetDateToLocalTest, Rfc1123DatesAndZones) {
  const TDateTime local = LocalUtcOffset();
  struct Case {
    const char* Text;
    TDateTime Utc;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37)},
      {"  sun, 06 nov 1994 08:49:37 gmt  ", Utc(1994, 11, 6, 8, 49, 37)},
      {"06 Nov 1994 08:49:37 GMT", Utc(1994, 11, 6, 8, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 +0200", Utc(1994, 11, 6, 8, 49, 37) - 2 * kHour},
      {"Sun, 06 Nov 1994 08:49:37 -0130", Utc(1994, 11, 6, 8, 49, 37) + 90 * kMinute},
      {"Sun, 06 Nov 1994 08:49:37 EST", Utc(1994, 11, 6, 8, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37 +02", Utc(1994, 11, 6, 8, 49, 37)},
      {"Thu, 01 Jan 70 00:00:00 GMT", Utc(2070, 1, 1, 0, 0, 0)},
      {"Thu, 01 Jan 79 00:00:00 GMT", Utc(2079, 1, 1, 0, 0, 0)},
      {"Fri, 01 Jan 80 00:00:00 GMT", Utc(1980, 1, 1, 0, 0, 0)},
      {"Fri, 31 Dec 99 23:59:59 GMT", Utc(1999, 12, 31, 23, 59, 59)},
      {"Tue, 29 Feb 2000 12:00:00 GMT", Utc(2000, 2, 29, 12, 0, 0)},
      {"Tue, 29 Feb 2000", Utc(2000, 2, 29, 0, 0, 0)},
      {"Sun, xx Nov 1994 08:49:37 GMT", Utc(1994, 11, 1, 8, 49, 37)},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(InternetDateToLocal(c.Text), c.Utc + local, kSameSecond) << c.Text;
}

TEST(InternetDateToLocalTest, OtherFormsGiveZero) {
  const char* cases[] = {
      "",
      "   ",
      "Sun, 06 Nvember 1994 08:49:37 GMT",  // not a month abbreviation
      "Sun, 06 Nox 1994 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT",  // RFC 850
      "Sun Nov  6 08:49:37 1994",        // asctime
      "Mon, 30 Feb 2001 10:00:00 GMT",   // no such day
      "Mon, 01 Jan 2001 25:00:00 GMT",   // no such hour
      "Mon, 01 Jan 2001 10:61:00 GMT",
      "garbage",
  };
  for (const char* c : cases) EXPECT_EQ(InternetDateToLocal(c), 0.0) << c;
}

TEST(HeaderInfoTest, ProgramRequestLines) {
  TIdHeaderInfo r;
  r.ContentType = "text/html";
  r.ContentLength = 0;
  TIdHeaderList list;
  list.Add("stale");
  r.WriteRequestHeaders(list);
  EXPECT_EQ(list.Text(),
            "Accept: text/html, */*\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Corvale Net Library)\r\n"
            "Content-Type: text/html\r\n");
}

TEST(HeaderInfoTest, EveryRequestLineInOrder) {
  TIdHeaderInfo r;
  r.AcceptCharSet = "utf-8";
  r.AcceptEncoding = "identity";
  r.AcceptLanguage = "en";
  r.From = "me@example.org";
  r.Referer = "http://h/";
  r.Connection = "keep-alive";
  r.ContentVersion = "1";
  r.ContentEncoding = "gzip";
  r.ContentLanguage = "de";
  r.ContentType = "text/plain";
  r.ContentLength = 42;
  r.ContentRangeStart = 10;
  r.Username = "Aladdin";
  r.Password = "open sesame";
  r.ProxyServer = "proxy";
  r.ProxyUsername = "u";
  r.ProxyPassword = "p";
  r.ExtraHeaders.Add("X-One: 1");
  TIdHeaderList list;
  r.WriteRequestHeaders(list);
  EXPECT_EQ(list.Text(),
            "Accept: text/html, */*\r\n"
            "Accept-Charset: utf-8\r\n"
            "Accept-Encoding: identity\r\n"
            "Accept-Language: en\r\n"
            "From: me@example.org\r\n"
            "Referer: http://h/\r\n"
            "User-Agent: Mozilla/3.0 (compatible; Corvale Net Library)\r\n"
            "Connection: keep-alive\r\n"
            "Content-Version: 1\r\n"
            "Content-Encoding: gzip\r\n"
            "Content-Language: de\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 42\r\n"
            "Range: bytes=10-\r\n"
            "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "Proxy-Authorization: Basic dTpw\r\n"
            "X-One: 1\r\n");
  r.ContentRangeEnd = 499;
  r.ContentRangeStart = 0;
  r.WriteRequestHeaders(list);
  EXPECT_NE(list.IndexOf("Range: bytes=0-499"), -1);
}

TEST(HeaderInfoTest, TakesKnownHeadersAndKeepsTheRest) {
  TIdHeaderList raw;
  for (const char* l :
       {"Server: nginx", "X-Long: one", " two", "\tthree", "WWW-Authenticate: Basic realm=\"x\"",
        "server: second", "Transfer-Encoding: chunked", "Content-Length: 12",
        "Content-Range: bytes 0-499/1234", "Date: Sun, 06 Nov 1994 08:49:37 GMT",
        "connection:  Close "})
    raw.Add(l);
  TIdHeaderInfo info;
  info.TakeResponseHeaders(raw);
  EXPECT_EQ(info.Server, "nginx");
  EXPECT_EQ(info.WWWAuthenticate, "Basic realm=\"x\"");
  EXPECT_EQ(info.ContentLength, 12);
  EXPECT_TRUE(info.HasContentLength);
  EXPECT_EQ(info.ContentRangeStart, 0);
  EXPECT_EQ(info.ContentRangeEnd, 499);
  EXPECT_EQ(info.Connection, "Close ");
  EXPECT_NEAR(info.Date, Utc(1994, 11, 6, 8, 49, 37) + LocalUtcOffset(), kSameSecond);
  EXPECT_EQ(info.ExtraHeaders.Text(),
            "X-Long: one\r\n two\r\n\tthree\r\nserver: second\r\nTransfer-Encoding: chunked\r\n");
  EXPECT_EQ(info.ExtraHeaders.ValueOf("X-Long"), "one two three");
  EXPECT_EQ(raw.Count(), 5);
}

TEST(HeaderInfoTest, ContentLengthMustBeADecimalNumber) {
  struct Case {
    const char* Value;
    int64_t Length;  // -1: a protocol error
  } cases[] = {
      {"0", 0},
      {" 12 ", 12},
      {"2147483648000", 2147483648000},
      {"9223372036854775807", INT64_MAX},
      {"-1", -1},
      {"+5", -1},
      {"12abc", -1},
      {"0x10", -1},
      {"1 2", -1},
      {"12, 12", -1},
      {"9223372036854775808", -1},
      {"99999999999999999999999", -1},
  };
  for (const auto& c : cases) {
    TIdHeaderList raw;
    raw.Add(std::string("Content-Length: ") + c.Value);
    TIdHeaderInfo info;
    if (c.Length < 0) {
      EXPECT_THROW(info.TakeResponseHeaders(raw), EIdHTTPProtocolError) << c.Value;
    } else {
      info.TakeResponseHeaders(raw);
      EXPECT_EQ(info.ContentLength, c.Length) << c.Value;
    }
  }
  TIdHeaderList none;
  TIdHeaderInfo info;
  info.TakeResponseHeaders(none);
  EXPECT_FALSE(info.HasContentLength);
  EXPECT_EQ(info.ContentLength, 0);
}

TEST(ChunkSizeTest, HexadecimalBeforeExtensions) {
  struct Case {
    const char* Line;
    int64_t Size;  // -1: a protocol error
  } cases[] = {
      {"0", 0},
      {"1a", 26},
      {"1A;name=value", 26},
      {"5 ; x", 5},
      {" 5\t", 5},
      {"7fffffffffffffff", INT64_MAX},
      {"000000000000000000001", 1},
      {"8000000000000000", -1},
      {"10000000000000000", -1},
      {"", -1},
      {";ext", -1},
      {"zz", -1},
      {"-5", -1},
      {"0x10", -1},
      {"1g", -1},
  };
  for (const auto& c : cases) {
    if (c.Size < 0)
      EXPECT_THROW(HTTPChunkSize(c.Line), EIdHTTPProtocolError) << c.Line;
    else
      EXPECT_EQ(HTTPChunkSize(c.Line), c.Size) << c.Line;
  }
}

// The fuzz target's seed corpus runs here too.
TEST(HttpHeaderFuzzCorpusTest, SeedsPass) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(CORVALE_SOURCE_DIR) / "tests/net/http/corpus";
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_NO_THROW(FuzzHttpHeaders(bytes.str())) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}

TEST(HeaderInfoTest, ContentRangeThatIsNotANumberRaises) {
  TIdHeaderList raw;
  raw.Add("Content-Range: bytes */1234");
  TIdHeaderInfo info;
  try {
    info.TakeResponseHeaders(raw);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'*/1234' is not a valid integer value");
  }
}

TEST(HeaderInfoTest, ResetDefaults) {
  TIdHeaderInfo info;
  info.Accept = "x";
  info.Location = "/a";
  info.ContentLength = 5;
  info.ExtraHeaders.Add("A: b");
  info.ResetDefaults();
  EXPECT_EQ(info.Accept, "text/html, */*");
  EXPECT_EQ(info.UserAgent, "Mozilla/3.0 (compatible; Corvale Net Library)");
  EXPECT_EQ(info.Location, "");
  EXPECT_EQ(info.ContentLength, 0);
  EXPECT_EQ(info.ExtraHeaders.Count(), 0);
}

TEST(HTTPClientTest, HttpsWithoutSecureInterceptIsRefused) {
  TIdHTTP http;
  try {
    http.GetText("https://127.0.0.1/x");
    FAIL() << "no exception";
  } catch (const EIdInterceptPropInvalid& e) {
    EXPECT_STREQ(e.what(), "Intercept value is not valid");
  }
  EXPECT_EQ(http.RedirectDepth, 0);
}

TEST(HTTPClientTest, PostWithoutSourceIsRefusedBeforeConnecting) {
  TIdHTTP http;
  TMemoryStream out;
  try {
    http.PerformRequest(TIdHTTPMethod::hmPost, "/x", &out, TIdHTTPSource());
    FAIL() << "no exception";
  } catch (const EIdObjectTypeNotSupported& e) {
    EXPECT_STREQ(e.what(), "Object type not supported.");
  }
  EXPECT_FALSE(http.IsConnected());
}

TEST(HTTPClientTest, RequestPartsThatWouldBreakLinesAreRefusedBeforeConnecting) {
  struct Case {
    const char* Url;
    const char* Extra;  // an ExtraHeaders line, or null
  } cases[] = {
      {"http://127.0.0.1:9/a\r\nX-Injected: 1", nullptr},
      {"http://127.0.0.1:9/a b", nullptr},
      {"http://127.0.0.1\n:9/a", nullptr},
      {"http://127.0.0.1:9/a", "X-A: 1\r\nX-Injected: 2"},
      {"http://127.0.0.1:9/a", "X-A: \x7f"},
  };
  for (const auto& c : cases) {
    TIdHTTP http;
    if (c.Extra) http.Request.ExtraHeaders.Add(c.Extra);
    EXPECT_THROW(http.GetText(c.Url), EIdHTTPInvalidRequest) << c.Url;
    EXPECT_FALSE(http.IsConnected());
  }
}

TEST(HTTPClientTest, SelectServerChoosesPorts) {
  TIdHTTP http;
  EXPECT_FALSE(http.SelectServer("http", "example.test", -1));
  EXPECT_EQ(http.Host, "example.test");
  EXPECT_EQ(http.Port, 80);
  EXPECT_EQ(http.RequestHost, "example.test");
  EXPECT_FALSE(http.SelectServer("HTTP", "h2", 8080));
  EXPECT_EQ(http.Port, 8080);
  EXPECT_EQ(http.RequestProtocol, "HTTP");
  // A relative address stays on the current server.
  EXPECT_FALSE(http.SelectServer("", "", -1));
  EXPECT_EQ(http.Host, "h2");
  EXPECT_EQ(http.Port, 8080);
  EXPECT_EQ(http.RequestHost, "h2");
  http.Request.ProxyServer = "proxy.test";
  http.Request.ProxyPort = 3128;
  EXPECT_TRUE(http.SelectServer("http", "h3", -1));
  EXPECT_EQ(http.Host, "proxy.test");
  EXPECT_EQ(http.Port, 3128);
  EXPECT_EQ(http.RequestHost, "h3");
  EXPECT_EQ(http.TunnelPort, 443);
  EXPECT_EQ(http.TunnelVersion, "1.1");
}

}  // namespace
