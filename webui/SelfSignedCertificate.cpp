/*
 * Keeps an RSA key and a matching self-signed certificate in one PEM file and replaces them when
 * the stored pair fails its checks. getPath is the usual way in: usable reads the file back, and
 * generate runs only if that fails. generate calls generateKey before createCertificate, because
 * the certificate carries and is signed with key_, then writes both to path_. The object owns key_
 * and certificate_ until they are generated again or it is destroyed.
 */
#include "webui/SelfSignedCertificate.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "common/Constants.h"
#include "common/HostUtils.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Text.h"

namespace {

error certificateError()
{
    return error(ERR_SYSTEM, 2, 1, 2);
}

bool isAddress(const std::string& text)
{
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// What a browser may be told to open: the host's names and the addresses of
// its interfaces but loopback, as "DNS:name" and "IP:address" entries.
std::string subjectAltNames()
{
    std::set<std::string> entries;
    // The entries are later joined by commas and parsed by OpenSSL, so a name holding a comma
    // would split into extra entries; such names are left out.
    auto add = [&entries](const std::string& name) {
        if (!name.empty() && name.find_first_of(",\n") == std::string::npos)
            entries.insert((isAddress(name) ? "IP:" : "DNS:") + name);
    };
    char plain[256] = {0};
    if (::gethostname(plain, sizeof plain - 1) == 0)
        add(plain);
    add(getFqdn());
    add(getHostnameForUse());
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
            if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
                continue;
            char text[INET6_ADDRSTRLEN] = {0};
            const void* bytes = i->ifa_addr->sa_family == AF_INET
                                    ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
                                    : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
            if (!::inet_ntop(i->ifa_addr->sa_family, bytes, text, sizeof text))
                continue;
            std::string address = text;
            // Loopback and link-local addresses name no host.
            if (address.compare(0, 4, "127.") == 0 || address == "::1" || address.compare(0, 5, "fe80:") == 0)
                continue;
            add(address);
        }
        ::freeifaddrs(interfaces);
    }
    // usable() demands the alternative-name extension, so a host that yields no entry still gets
    // one.
    if (entries.empty())
        entries.insert("DNS:localhost");
    std::string list;
    for (const std::string& entry : entries)
        list += (list.empty() ? "" : ",") + entry;
    return list;
}

}  // namespace

SelfSignedCertificate::SelfSignedCertificate(const std::string& homeDir)
    : path_((homeDir.empty() ? get_home_dir() : homeDir) + WEBUI_CERTIFICATE_FILE)
{
    // mkdir makes one level only, so the parent must exist; on later runs EEXIST is the normal
    // result.
    std::string dir = fileops::dirname(path_);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw certificateError() << formatText("err_mkdir", {dir, std::strerror(errno)});
    // The key lies in this directory: nobody else may list or reach it.
    struct stat st;
    // Only a directory owned by the effective user is tightened, and bits are only taken away:
    // 0755 becomes 0700, 0550 becomes 0500.
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), st.st_mode & 0700);
}

SelfSignedCertificate::~SelfSignedCertificate()
{
    EVP_PKEY_free(key_);
    X509_free(certificate_);
}

std::string SelfSignedCertificate::getPath()
{
    if (!usable())
        generate();
    return path_;
}

// A missing file, a failed parse or an absent extension gives false, which getPath() answers by
// generating. An expiry date that cannot be read compares as 0 and counts as expired.
bool SelfSignedCertificate::usable() const
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path_.c_str(), "rb"), std::fclose);
    if (!file)
        return false;
    // Both reads share the file position and skip PEM blocks of other types. The key must
    // therefore come first: with the certificate ahead of it, the key read would pass over it and
    // the next read would find nothing.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                       EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                                       X509_free);
    // One made before it named the host is made again.
    return key && certificate && X509_check_private_key(certificate.get(), key.get()) == 1 &&
           X509_cmp_current_time(X509_get0_notAfter(certificate.get())) > 0 &&
           X509_get_ext_by_NID(certificate.get(), NID_subject_alt_name, -1) >= 0;
}

// Everything is built in memory before path_ is touched, so a failure up to that point leaves the
// old file in place.
void SelfSignedCertificate::generate()
{
    Log::stream(2, true) << "Generate self-signed certificate for access to web interface to " << path_;
    Log::stream(2, true) << "Generating private key ";
    generateKey();
    Log::stream(2, true) << "Generating x509 certificate ";
    createCertificate();

    // The key and the certificate are one file, created with its final
    // mode 0600: the key is never readable by anyone else.
    std::unique_ptr<BIO, int (*)(BIO*)> pem(BIO_new(BIO_s_secmem()), BIO_free);
    if (!pem)
        throw certificateError() << formatText("err_file_create", {path_});
    Log::stream(2, true) << "Writing private key to " << path_;
    // No cipher is given, so the key is stored unencrypted and relies on the file's permissions.
    // It goes ahead of the certificate, the order usable() reads.
    if (PEM_write_bio_PrivateKey(pem.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw certificateError() << formatText("err_filewrite2", {path_, "private key"});
    Log::stream(2, true) << "Writing certificate to " << path_;
    if (PEM_write_bio_X509(pem.get(), certificate_) != 1)
        throw certificateError() << formatText("err_filewrite2", {path_, "x509 certificate"});
    char* data = nullptr;
    long size = BIO_get_mem_data(pem.get(), &data);
    std::string content(data, static_cast<size_t>(size));
    try {
        fileops::replace_file(path_, content, 0600);
    } catch (error& e) {
        // A string frees its memory without wiping it, so the key is erased here as well: the
        // throw skips the cleanse below.
        OPENSSL_cleanse(&content[0], content.size());
        throw certificateError() << formatText("err_filewrite2", {path_, e.getText()});
    }
    OPENSSL_cleanse(&content[0], content.size());
}

void SelfSignedCertificate::generateKey()
{
    // The null pointer makes EVP_PKEY_keygen allocate a new key, and keeps the destructor from
    // freeing the old one twice if a step below throws.
    EVP_PKEY_free(key_);
    key_ = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr),
                                                               EVP_PKEY_CTX_free);
    if (!ctx)
        throw certificateError() << "Error certificate creation: unable to create EVP_PKEY structure";
    // OpenSSL's default public exponent is 65537.
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), KEY_BITS) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &key_) != 1)
        throw certificateError() << "Error certificate creation: unable to generate" << KEY_BITS << "-bits RSA key";
}

void SelfSignedCertificate::createCertificate()
{
    X509_free(certificate_);
    certificate_ = X509_new();
    if (!certificate_)
        throw certificateError() << "Error certificate creation: unable to create X509 structure.";
    // Versions count from 0, so 2 means X.509 v3, which extensions require.
    X509_set_version(certificate_, 2);
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1)
        throw certificateError() << "Error certificate creation: unable to create X509 structure.";
    // For example, 0xff becomes 0x7f and 0x00 becomes 0x40, so the serial takes eight bytes
    // whatever was drawn.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);  // positive, never 0
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    if (number)
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate_));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate_), 0);
    // 31536000 seconds are 365 days of 86400.
    X509_gmtime_adj(X509_getm_notAfter(certificate_), VALIDITY_SECONDS);
    X509_set_pubkey(certificate_, key_);
    X509_NAME* name = X509_get_subject_name(certificate_);
    const char* entries[][2] = {{"C", CERTIFICATE_COUNTRY}, {"ST", CERTIFICATE_STATE}, {"L", CERTIFICATE_CITY},
                                {"O", "Velk"},              {"OU", "Tarvo"},           {"CN", "Tarvo Installer"},
                                {"E", CERTIFICATE_EMAIL}};
    for (const auto& entry : entries)
        X509_NAME_add_entry_by_txt(name, entry[0], MBSTRING_ASC, reinterpret_cast<const unsigned char*>(entry[1]), -1,
                                   -1, 0);
    // The issuer is a copy of the subject, so the name must be filled in first.
    X509_set_issuer_name(certificate_, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate_, certificate_, nullptr, nullptr, 0);
    X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, subjectAltNames().c_str());
    // X509_add_ext stores a copy, so names is freed on both paths.
    if (!names || X509_add_ext(certificate_, names, -1) != 1) {
        X509_EXTENSION_free(names);
        throw certificateError() << "Error certificate creation: unable to add the host's names";
    }
    X509_EXTENSION_free(names);
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    if (X509_sign(certificate_, key_, EVP_sha256()) == 0)
        throw certificateError() << "Error certificate creation: unable to sign certificate";
}
