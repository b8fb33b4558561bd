// A throwaway certificate authority and a server certificate for 127.0.0.1 and localhost,
// made fresh at every start so no key is ever stored in the tree.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace pictora::devserver {

struct KeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const noexcept { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

struct Credentials {
  Key ca_key;
  Cert ca_cert;
  Key server_key;
  Cert server_cert;
};

Credentials make_credentials();
std::string pem(X509* cert);

}  // namespace pictora::devserver
