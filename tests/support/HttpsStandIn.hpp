#pragma once
// HttpsStandIn is a tiny HTTPS server on 127.0.0.1 for tests and benchmarks
// of brokered calls: it makes a throw-away certificate authority and a
// server certificate for the host names it is given (with OpenSSL, at run
// time), writes the authority to a file a client can be told to trust,
// records every request it reads and answers each with what its handler
// says. One connection at a time, HTTP/1.1 only, one request per
// connection. Never reaches beyond the loopback address. An answer may
// carry secrets held only masked (as MemoryScan's canaries are), so a test
// that looks for them in memory finds none of the stand-in's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/MemoryScan.hpp"

namespace vellacort::testing {

class HttpsStandIn {
 public:
  // Request is one request as it arrived.
  struct Request {
    std::string method;
    std::string target;                                        // the request target exactly as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
    std::string body;
  };
  // Reply is what to write back: raw response bytes, then `masked` bytes
  // each XORed with kCanaryMask, unmasked only in wiped memory as they are
  // written, and whether to keep the connection open, silent, after them
  // (until the stand-in stops).
  struct Reply {
    Reply() = default;
    Reply(std::string raw, bool hold, std::vector<std::uint8_t> masked = {})
        : raw(std::move(raw)), hold(hold), masked(std::move(masked)) {}

    std::string raw;
    bool hold = false;
    std::vector<std::uint8_t> masked;
  };
  using Handler = std::function<Reply(const Request&)>;

  // reply builds a plain response with a Content-Length.
  static Reply reply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                     const std::string& body) {
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    for (const auto& [name, value] : headers) {
      raw += name + ": " + value + "\r\n";
    }
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return {raw, false};
  }

  // maskedReply builds a response with a Content-Length whose body is held
  // masked: `maskedBody` is each byte of the body XORed with kCanaryMask.
  static Reply maskedReply(int status, std::vector<std::uint8_t> maskedBody) {
    std::string head = "HTTP/1.1 " + std::to_string(status) +
                       " Status\r\nContent-Length: " + std::to_string(maskedBody.size()) +
                       "\r\nConnection: close\r\n\r\n";
    return {std::move(head), false, std::move(maskedBody)};
  }

  // HttpsStandIn listens on a free loopback port with a certificate for
  // `hosts` (the first also its common name).
  explicit HttpsStandIn(std::vector<std::string> hosts) {
    // A client that stops reading (a capped body) must not end the test
    // program through the stand-in's write.
    std::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-https-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no temporary folder");
    }
    dir_ = pattern;
    makeCertificates(hosts);
    listen();
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpsStandIn() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    SSL_CTX_free(context_);
    EVP_PKEY_free(caKey_);
    X509_free(caCert_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  HttpsStandIn(const HttpsStandIn&) = delete;
  HttpsStandIn& operator=(const HttpsStandIn&) = delete;

  int port() const { return port_; }
  // caFile is the PEM file of the authority that signed the certificate.
  std::string caFile() const { return (dir_ / "ca.pem").string(); }
  // connectTo maps `host` on port 443 to this stand-in, in libcurl's form.
  std::string connectTo(const std::string& host) const { return host + ":443:127.0.0.1:" + std::to_string(port_); }

  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // setBlind makes the stand-in answer without decrypting what it is sent
  // (recorded as an empty request), so no plain copy of a request, nor of
  // a credential in it, ever exists in this process: for tests that look
  // for one in memory.
  void setBlind(bool blind) {
    std::lock_guard lock(mutex_);
    blind_ = blind;
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  template <auto Free>
  struct Deleter {
    void operator()(auto* p) const { Free(p); }
  };

  static EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
      throw std::runtime_error("no key");
    }
    return key;
  }

  static void extend(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
      throw std::runtime_error("no extension");
    }
    X509_EXTENSION_free(ext);
  }

  static X509* newCert(EVP_PKEY* key, const std::string& name, X509* issuer, long serial) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer == nullptr ? subject : X509_get_subject_name(issuer));
    return cert;
  }

  void makeCertificates(const std::vector<std::string>& hosts) {
    caKey_ = newKey();
    caCert_ = newCert(caKey_, "Vellacort test authority", nullptr, 1);
    extend(caCert_, caCert_, NID_basic_constraints, "critical,CA:TRUE");
    extend(caCert_, caCert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    extend(caCert_, caCert_, NID_subject_key_identifier, "hash");
    if (X509_sign(caCert_, caKey_, EVP_sha256()) == 0) {
      throw std::runtime_error("authority not signed");
    }

    std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>> key(newKey());
    std::unique_ptr<X509, Deleter<X509_free>> cert(newCert(key.get(), hosts.at(0), caCert_, 2));
    std::string names;
    for (const auto& host : hosts) {
      names += (names.empty() ? "DNS:" : ",DNS:") + host;
    }
    extend(cert.get(), caCert_, NID_subject_alt_name, names.c_str());
    extend(cert.get(), caCert_, NID_basic_constraints, "critical,CA:FALSE");
    extend(cert.get(), caCert_, NID_ext_key_usage, "serverAuth");
    extend(cert.get(), caCert_, NID_authority_key_identifier, "keyid");
    if (X509_sign(cert.get(), caKey_, EVP_sha256()) == 0) {
      throw std::runtime_error("certificate not signed");
    }

    FILE* out = std::fopen(caFile().c_str(), "w");
    if (out == nullptr || PEM_write_X509(out, caCert_) != 1) {
      throw std::runtime_error("authority not written");
    }
    std::fclose(out);

    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate(context_, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_, key.get()) != 1) {
      throw std::runtime_error("no server context");
    }
  }

  void listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no listener");
    }
    port_ = ntohs(address.sin_port);
  }

  // readRequest reads one request head and its Content-Length body.
  static bool readRequest(SSL* ssl, Request& request) {
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) {
        return false;
      }
      data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, headEnd);
    std::string rest = data.substr(headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto space = first.find(' ');
    const auto lastSpace = first.rfind(' ');
    request.method = first.substr(0, space);
    request.target = first.substr(space + 1, lastSpace - space - 1);
    std::size_t contentLength = 0;
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
      const std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') {
        value.erase(0, 1);
      }
      std::string lower = name;
      for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (lower == "content-length") {
        contentLength = std::stoul(value);
      }
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    while (rest.size() < contentLength) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) {
        return false;
      }
      rest.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = rest.substr(0, contentLength);
    return true;
  }

  static bool writeAll(SSL* ssl, const void* data, std::size_t size) {
    for (std::size_t written = 0; written < size;) {
      const int n = SSL_write(ssl, static_cast<const char*>(data) + written, static_cast<int>(size - written));
      if (n <= 0) {
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve() {
    for (;;) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          return;
        }
        continue;
      }
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, peer);
      Request request;
      bool blind = false;
      {
        std::lock_guard lock(mutex_);
        blind = blind_;
      }
      if (SSL_accept(ssl) == 1 && (blind || readRequest(ssl, request))) {
        Handler handler;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
          handler = handler_;
        }
        const Reply answer = handler ? handler(request) : reply(200, {}, "");
        bool sent = writeAll(ssl, answer.raw.data(), answer.raw.size());
        for (std::size_t at = 0; sent && at < answer.masked.size();) {
          std::uint8_t plain[4096];
          const std::size_t count = std::min(sizeof plain, answer.masked.size() - at);
          for (std::size_t i = 0; i < count; ++i) {
            plain[i] = answer.masked[at + i] ^ kCanaryMask;
          }
          sent = writeAll(ssl, plain, count);
          OPENSSL_cleanse(plain, sizeof plain);
          at += count;
        }
        if (answer.hold) {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return stopping_; });
        } else if (blind) {
          // The request as it came, still sealed, until the client hangs up.
          char sink[4096];
          while (::recv(peer, sink, sizeof sink, 0) > 0) {
          }
        } else {
          SSL_shutdown(ssl);
        }
      }
      ERR_clear_error();
      SSL_free(ssl);
      ::close(peer);
    }
  }

  std::filesystem::path dir_;
  EVP_PKEY* caKey_ = nullptr;
  X509* caCert_ = nullptr;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards handler_, requests_, blind_ and stopping_
  std::condition_variable wake_;
  Handler handler_;
  std::vector<Request> requests_;
  bool blind_ = false;
  bool stopping_ = false;
};

}  // namespace vellacort::testing
