/*
 * Makes a fresh P-256 key and an X.509 certificate signed with that same key, and returns both as
 * PEM text. The OpenSSL objects sit in unique_ptr wrappers, so a step that throws still releases
 * them. Names, dates and extensions all go in before the signing, because the signature covers
 * them.
 */
#include "self_signed_cert.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

namespace quorvel::tools {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

std::string ToPem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
  char* data = nullptr;
  // The bytes belong to the BIO, so they are copied out before it is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

void AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, since it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  Check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

}  // namespace

SelfSignedCertificate MakeSelfSignedCertificate(const std::vector<std::string>& ip_addresses,
                                                const std::vector<std::string>& dns_names) {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");

  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // X.509 counts versions from zero: 2 means v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::random_device{}() & 0x7fffffff));
  // Starts an hour back, so a peer whose clock runs a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());

  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = ip_addresses.empty() ? "localhost" : ip_addresses.front();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);

  std::string san;
  // One address A and the default name give "IP:A,DNS:localhost".
  for (const std::string& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  for (const std::string& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  if (!san.empty()) AddExtension(cert.get(), NID_subject_alt_name, san);
  // CA:TRUE lets a client load this certificate as its own trusted root.
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");

  // X509_sign returns the signature's size, 0 on failure.
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  SelfSignedCertificate out;
  out.CertPem = ToPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  out.KeyPem = ToPem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

}  // namespace quorvel::tools
