#pragma once

#include <cstdint>
#include <string>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// One POST of body to host:port/path; the reply body, whatever its HTTP status, goes to
// response. A failed exchange is logged as an error and leaves response empty; nothing is
// thrown for it. Headers in this order: Authorization "Bearer <token>" when bearerToken is not
// empty, Content-Type when contentType is not empty. A port that is 0 or no number means 443
// (HTTPS) or 80. The connection must be made within connectTimeout ms and the whole exchange
// end within the larger of sendTimeout and receiveTimeout ms. decodeUtf8: the reply is turned
// from UTF-8 into code page 874 (characters it lacks become "?"); otherwise the bytes as they
// came. Server certificates are verified. Redirects are followed only to the same scheme, host
// and port, at most 3 in a row (a 301 or 302 and a 303 turn the POST into a GET); any other
// redirect fails the call, so the body and the token never reach another server.
// The port CurlPost connects to: port when it is a number from 1 to 65535, else 443 or 80.
std::string CurlPostPort(const std::string& port, bool useSsl);

void CurlPost(const std::string& host, const std::string& port, const std::string& path,
              const ByteString& body, const ByteString& bearerToken, const ByteString& contentType,
              bool useSsl, bool decodeUtf8, std::uint32_t connectTimeout, std::uint32_t sendTimeout,
              std::uint32_t receiveTimeout, ByteString& response);

}  // namespace mirun
