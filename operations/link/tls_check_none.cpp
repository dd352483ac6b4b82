// Builds whose TLS library refuses an untrusted server in the handshake: nothing more to check.
#include "operations/link/tls_check.h"

namespace excel_handler::link {

bool add_certificate_check(CURL*, Transfer&) { return true; }

}  // namespace excel_handler::link
