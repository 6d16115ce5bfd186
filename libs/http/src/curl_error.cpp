/*
 * Maps libcurl result codes onto the client's smaller ErrorCode set and builds the Error value for
 * a failed transfer. error_code_of groups codes by the stage that failed: a bad URL or scheme,
 * name lookup, connect, time-out, TLS, sending, receiving, and memory. Any code it does not list
 * becomes Other. transfer_error uses that mapping, keeps the HTTP status it is given, and joins
 * libcurl's generic text with the error buffer's detail.
 */
#include "curl_error.h"

#include <string>

namespace meterlo::http::detail {

ErrorCode error_code_of(CURLcode code) {
  // HTTP/2 and HTTP/3 framing errors, bad content encoding and empty or cut-off replies all count
  // as receive failures, because each one happens after the request went out.
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ErrorCode::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorCode::CouldNotResolve;
    case CURLE_COULDNT_CONNECT:
      return ErrorCode::CouldNotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return ErrorCode::Tls;
    case CURLE_SEND_ERROR:
      return ErrorCode::SendFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return ErrorCode::ReceiveFailed;
    case CURLE_OUT_OF_MEMORY:
      return ErrorCode::OutOfMemory;
    default:
      return ErrorCode::Other;
  }
}

Error transfer_error(CURLcode code, const char* error_buffer, std::uint16_t status) {
  Error error{error_code_of(code), status, curl_easy_strerror(code), error_buffer};
  // With an empty buffer the message is libcurl's text alone. Otherwise, for example, "Couldn't
  // connect to server" with detail "X" becomes "Couldn't connect to server: X".
  if (!error.detail.empty()) error.message += ": " + error.detail;
  return error;
}

}  // namespace meterlo::http::detail
