#include <sys/stat.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"
#include "support/TempDir.h"
#include "webui/SelfSignedCertificate.h"

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string subjectOf(X509* certificate, X509_NAME* name)
{
    (void)certificate;
    char buf[512];
    X509_NAME_oneline(name, buf, sizeof buf);
    return buf;
}

// A key and a certificate that expired yesterday, in the file's layout.
void writeExpired(const std::string& path)
{
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* certificate = X509_new();
    X509_gmtime_adj(X509_getm_notBefore(certificate), -2 * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate), -86400);
    X509_set_pubkey(certificate, key);
    X509_sign(certificate, key, EVP_sha256());
    FILE* file = std::fopen(path.c_str(), "wb");
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_X509(file, certificate);
    std::fclose(file);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

}  // namespace

TEST(SelfSignedCertificate, MadeOncePrivatelyAndReusedWhileValid)
{
    TempDir home;
    mode_t before = ::umask(0);
    std::string path = SelfSignedCertificate(home.path()).getPath();
    EXPECT_EQ(0u, ::umask(before));
    EXPECT_EQ(home / ".quillomat/quillomat.pem", path);
    EXPECT_EQ(0600u, modeOf(path));
    EXPECT_EQ(0700u, modeOf(home / ".quillomat"));

    std::string pem = readFile(path);
    EXPECT_EQ(0u, pem.find("-----BEGIN PRIVATE KEY-----")) << pem.substr(0, 40);
    EXPECT_NE(std::string::npos, pem.find("-----BEGIN CERTIFICATE-----"));
    FILE* file = std::fopen(path.c_str(), "rb");
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_TRUE(key && certificate);
    EXPECT_EQ(2048, EVP_PKEY_bits(key));
    EXPECT_EQ(1, X509_check_private_key(certificate, key));
    EXPECT_EQ(2, X509_get_version(certificate));
    // Its one extension: the host's names.
    EXPECT_EQ(1, X509_get_ext_count(certificate));
    EXPECT_EQ(0, X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1));
    EXPECT_EQ("/C=CH/ST=Zurich/L=Zurich/O=Velk/OU=Tarvo/CN=Tarvo Installer",
              subjectOf(certificate, X509_get_subject_name(certificate)));
    EXPECT_EQ(0, X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)));
    int days = 0, seconds = 0;
    ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)));
    EXPECT_EQ(365, days);
    EXPECT_EQ(0, seconds);
    EXPECT_EQ(1, ASN1_INTEGER_get(X509_get_serialNumber(certificate)) != 0);
    X509_free(certificate);
    EVP_PKEY_free(key);

    // A later run uses the same file unchanged.
    EXPECT_EQ(path, SelfSignedCertificate(home.path()).getPath());
    EXPECT_EQ(pem, readFile(path));
}

// A browser checks the name it was told to open against the certificate's
// alternative names, not against its subject.
TEST(SelfSignedCertificate, NamesTheHost)
{
    TempDir home;
    std::string path = SelfSignedCertificate(home.path()).getPath();
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(file);
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_TRUE(certificate);
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_TRUE(names);
    std::set<std::string> dns;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS)
            dns.insert(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)));
    }
    GENERAL_NAMES_free(names);
    X509_free(certificate);
    char host[256] = {0};
    ASSERT_EQ(0, ::gethostname(host, sizeof host - 1));
    EXPECT_EQ(1u, dns.count(host)) << host;

    // One made without the names is made again.
    TempDir old;
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* plain = X509_new();
    X509_gmtime_adj(X509_getm_notBefore(plain), 0);
    X509_gmtime_adj(X509_getm_notAfter(plain), 86400);
    X509_set_pubkey(plain, key);
    X509_sign(plain, key, EVP_sha256());
    SelfSignedCertificate made(old.path());
    std::string madePath = made.getPath();
    file = std::fopen(madePath.c_str(), "wb");
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_X509(file, plain);
    std::fclose(file);
    X509_free(plain);
    EVP_PKEY_free(key);
    EXPECT_FALSE(made.usable());
}

TEST(SelfSignedCertificate, RemadeWhenUnusableOrExpired)
{
    TempDir home;
    SelfSignedCertificate certificate(home.path());
    std::string path = home / ".quillomat/quillomat.pem";
    for (const std::string& content : {std::string(), std::string("-----BEGIN PRIVATE KEY-----\ngarbage\n")}) {
        home.write(".quillomat/quillomat.pem", content);
        EXPECT_FALSE(certificate.usable());
        EXPECT_EQ(path, certificate.getPath());
        EXPECT_TRUE(certificate.usable());
        EXPECT_EQ(0600u, modeOf(path));
    }
    writeExpired(path);
    EXPECT_FALSE(certificate.usable());
    certificate.getPath();
    EXPECT_TRUE(certificate.usable());
}

TEST(SelfSignedCertificate, FailedWriteLeavesNothingBehind)
{
    TempDir home;
    SelfSignedCertificate certificate(home.path());
    // The place of the file is taken by a directory: the rename fails.
    ASSERT_EQ(0, ::mkdir((home / ".quillomat/quillomat.pem").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir((home / ".quillomat/quillomat.pem/x").c_str(), 0700));
    try {
        certificate.getPath();
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos, e.getText().find("Failed to write to the file")) << e.getText();
        EXPECT_EQ(ERR_SYSTEM, e.e_class);
    }
    EXPECT_EQ("quillomat.pem\n", [&] {
        std::string names;
        std::string out = "ls " + home / ".quillomat";
        FILE* p = ::popen(out.c_str(), "r");
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            names += buf;
        ::pclose(p);
        return names;
    }());
}
