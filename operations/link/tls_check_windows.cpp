// Windows: the server's certificate chain checked through the certificate store of Windows once the
// TLS connection is up and before each request is sent on it (see tls_check.h).
#include "operations/link/tls_check.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <cstring>
#include <string>
#include <string_view>

#include "operations/link/link_prefetch.h"

namespace excel_handler::link {

namespace {

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of wininet.h, a check the SSL policy can leave out.
constexpr DWORD kIgnoreNameMismatch = 0x00001000;

struct CertificateContext {
    PCCERT_CONTEXT p = nullptr;
    ~CertificateContext() {
        if (p) CertFreeCertificateContext(p);
    }
};

struct ChainContext {
    PCCERT_CHAIN_CONTEXT p = nullptr;
    ~ChainContext() {
        if (p) CertFreeCertificateChain(p);
    }
};

struct Url {
    CURLU* u = curl_url();
    ~Url() {
        if (u) curl_url_cleanup(u);
    }
};

struct CurlText {
    char* p = nullptr;
    ~CurlText() {
        if (p) curl_free(p);
    }
};

// The scheme and the host of the link being requested now (after redirects: the hop at hand), the
// host as a certificate names it: an international name in its ASCII (punycode) form, an IPv6
// literal without its brackets. False when the link does not parse.
bool requested_host(CURL* h, std::string& scheme, std::string& host) {
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return false;
    Url url;
    if (!url.u || curl_url_set(url.u, CURLUPART_URL, effective, CURLU_GUESS_SCHEME) != CURLUE_OK) return false;
    CurlText s;
    if (curl_url_get(url.u, CURLUPART_SCHEME, &s.p, 0) != CURLUE_OK || !s.p) return false;
    scheme = s.p;
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    CurlText name;
    CURLUcode rc = curl_url_get(url.u, CURLUPART_HOST, &name.p, CURLU_PUNYCODE);
    if (rc == CURLUE_LACKS_IDN) rc = curl_url_get(url.u, CURLUPART_HOST, &name.p, 0);
    if (rc != CURLUE_OK || !name.p) return false;
    std::string_view n(name.p);
    if (n.size() >= 2 && n.front() == '[' && n.back() == ']') {
        n = n.substr(1, n.size() - 2);
        n = n.substr(0, n.find('%'));  // the zone of a link-local address is no part of its name
    }
    host = n;
    return !host.empty();
}

std::wstring wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                            n) != n) {
        return {};
    }
    return out;
}

// The address of an IP literal, in network order (4 or 16 bytes); empty for a name.
std::string ip_address(const std::string& host) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 4);
    if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 16);
    return {};
}

// Whether the certificate names `address` among its subject alternative names (an IP address
// entry: the only place a certificate names an address, the common name does not count).
bool names_address(PCCERT_CONTEXT cert, const std::string& address) {
    const CERT_EXTENSION* ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                                  cert->pCertInfo->rgExtension);
    if (!ext) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size) ||
        !names) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
        found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == address.size() &&
                std::memcmp(e.IPAddress.pbData, address.data(), address.size()) == 0;
    }
    LocalFree(names);
    return found;
}

// The certificate the server of the Schannel context `ctx` gave: its chain up to a root that
// Windows trusts, for server authentication, and the SSL policy (validity, usage, the name) for
// `host`. The SSL policy matches host names (Wine's matches no IP address entry), so an IP
// literal is looked up among the certificate's addresses here and the policy's name check left
// out. Revocation is left to Schannel's own check.
bool certificate_trusted(CtxtHandle* ctx, const std::string& host) {
    CertificateContext cert;
    if (QueryContextAttributesW(ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert.p) != SEC_E_OK || !cert.p) return false;

    static char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    static char* usages[] = {server_auth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    ChainContext chain;
    // The default chain engine, with the certificates the server sent beside its own.
    if (!CertGetCertificateChain(nullptr, cert.p, nullptr, cert.p->hCertStore, &para, 0, nullptr, &chain.p) ||
        !chain.p) {
        return false;
    }
    if (chain.p->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) return false;

    const std::string address = ip_address(host);
    if (!address.empty() && !names_address(cert.p, address)) return false;
    std::wstring name = wide(host);
    if (name.empty()) return false;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = address.empty() ? 0 : kIgnoreNameMismatch;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.p, &policy, &status)) return false;
    return status.dwError == 0;
}

bool connection_trusted(CURL* h) {
    std::string scheme;
    std::string host;
    if (!requested_host(h, scheme, host)) return false;
    if (scheme != "https") return true;  // plain HTTP: no certificate
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info) return false;
    // Another TLS library refuses an untrusted server in its own handshake.
    if (info->backend != CURLSSLBACKEND_SCHANNEL) return true;
    if (!info->internals) return false;  // HTTPS without a TLS context: nothing to trust
    return certificate_trusted(static_cast<CtxtHandle*>(info->internals), host);
}

// libcurl's pre-request callback: the connection is up (or taken again from the cache), the
// request not yet sent.
int before_request(void* clientp, char*, char*, int, int) noexcept {
    auto* t = static_cast<Transfer*>(clientp);
    bool trusted = false;
    try {
        trusted = connection_trusted(t->handle);
    } catch (...) {
        trusted = false;
    }
    if (trusted) return CURL_PREREQFUNC_OK;
    t->certificate_refused = true;
    return CURL_PREREQFUNC_ABORT;
}

}  // namespace

bool add_certificate_check(CURL* h, Transfer& t) {
    t.handle = h;
    return curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &before_request) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PREREQDATA, &t) == CURLE_OK;
}

}  // namespace excel_handler::link
