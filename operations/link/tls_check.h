// The check of an HTTPS server's certificate that a build's TLS library does not make itself.
#pragma once

#include <curl/curl.h>

namespace excel_handler::link {

struct Transfer;

// Sets on `h`, for the transfer `t`, a check of the server's certificate that runs on every use of
// a connection (new or reused, the first request and each redirected one) before the request is
// sent. A refusal ends the transfer (CURLE_ABORTED_BY_CALLBACK) with t.certificate_refused set.
//
// Windows (Schannel): the chain of the certificate the server gave, built by the certificate
// store of Windows, and the SSL policy with the host of the link being requested. Schannel asks
// for the same in its handshake, but Wine's Schannel completes the handshake without it. Elsewhere
// the TLS library checks in the handshake and nothing is set.
// False when libcurl refuses the setting.
bool add_certificate_check(CURL* h, Transfer& t);

}  // namespace excel_handler::link
