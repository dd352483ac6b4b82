// trust_root_certificate.exe FILE: adds the certificate in FILE (DER) to the trusted root
// certificates of the current user, so that the HTTPS servers scripts/windows/test.sh starts with
// certificates of its own test authority are trusted in its Wine prefix. Windows asks the user
// before such a change; Wine does not. Not a test: a tool of the test script, Windows only.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_root_certificate FILE.der\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (der.empty()) {
        std::fprintf(stderr, "%s holds no certificate\n", argv[1]);
        return 1;
    }
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (!root) {
        std::fprintf(stderr, "cannot open the ROOT store of the current user (error %lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(root, 0);
    if (!added) {
        std::fprintf(stderr, "%s was not added to the ROOT store (error %lu)\n", argv[1], error);
        return 1;
    }
    return 0;
}
