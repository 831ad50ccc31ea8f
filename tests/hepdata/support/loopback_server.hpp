// The loopback server of tools/loopback_server.py as a test fixture: started
// on 127.0.0.1 with an ephemeral port (TLS with a fresh self-signed
// certificate when asked), stopped by its process id when the fixture goes.
// The server also ends by itself when the test process is gone.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "programs.hpp"

namespace qx::hepdata::testing {

// A self-signed certificate for 127.0.0.1, made with the openssl CLI.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
  std::string pem;  // the certificate, to trust as the only root
};

inline std::optional<TestCertificate> make_test_certificate(const std::filesystem::path& dir) {
  if (!openssl()) return std::nullopt;
  TestCertificate c{dir / "cert.pem", dir / "key.pem", {}};
  const auto r = run_program({*openssl(), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-keyout", c.key.string(), "-out", c.cert.string(), "-days", "2", "-subj",
                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  if (r.exit_code != 0) return std::nullopt;
  c.pem = read_whole(c.cert);
  return c;
}

class LoopbackServer {
 public:
  // Serves `root` (see tools/loopback_server.py); over TLS when `tls` is given.
  LoopbackServer(const std::filesystem::path& root, const std::optional<TestCertificate>& tls) {
    if (!python3()) return;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    std::vector<std::string> argv = {*python3(), (tools_dir() / "loopback_server.py").string(), root.string()};
    if (tls) {
      argv.push_back(tls->cert.string());
      argv.push_back(tls->key.string());
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    FILE* out = ::fdopen(pipe_fds[0], "r");
    int port = 0;
    if (out != nullptr && std::fscanf(out, "PORT %d", &port) == 1) port_ = port;
    if (out != nullptr) std::fclose(out);
    scheme_ = tls ? "https" : "http";
  }
  ~LoopbackServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string scheme_;
};

}  // namespace qx::hepdata::testing
