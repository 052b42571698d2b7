#ifndef WEBUI_SELFSIGNEDCERTIFICATE_H
#define WEBUI_SELFSIGNEDCERTIFICATE_H

// The web interface's own TLS certificate: an RSA key and a self-signed
// X.509 certificate in one PEM file under the user's home directory, made
// once and reused while it loads and has not expired.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

class SelfSignedCertificate {
public:
    // The file under the home directory (the effective user's by default);
    // its directory is made (0700) when missing.
    explicit SelfSignedCertificate(const std::string& homeDir = std::string());
    ~SelfSignedCertificate();
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    // Makes the file when it is missing, cannot be loaded or has expired.
    std::string getPath();
    // Writes a new key and certificate: to a temporary file created 0600
    // beside the path, synced and renamed into place.
    void generate();
    // Whether the file holds a key and a matching certificate that is
    // valid now.
    bool usable() const;

    static constexpr int KEY_BITS = 2048;
    static constexpr long VALIDITY_SECONDS = 31536000;

private:
    void generateKey();
    void createCertificate();

    std::string path_;
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
};

#endif
