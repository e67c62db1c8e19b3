/*
 * Runs a python3 HTTP or HTTPS server as a child process and steers it through files in a private
 * temporary folder. The route table is written as routes.json, and each request the server logs is
 * read back from requests.jsonl. Start writes the routes, spawns the child with one pipe on its
 * standard input and one on its standard output, and takes the listening port from the first line
 * the child prints. Stop closes the input pipe, sends SIGTERM and reaps the child. The file also
 * makes a self-signed certificate with the openssl command, a socket that listens but never
 * accepts, and a port with no listener.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <strings.h>

#include "core/operation_result.h"
#include "infra/encodings.h"

// The parent's environment, passed unchanged to posix_spawnp so the server sees the same variables
// as the test.
extern char** environ;

namespace {

// From the build, not __FILE__: a compiler cache with a base folder makes
// __FILE__ relative to wherever the object was first compiled.
std::string ScriptPath() {
    return (std::filesystem::path(KOVIXPC_TEST_SUPPORT_DIR) / "http_test_server.py").string();
}

// A socket bound to 127.0.0.1 on a port the system picks.
int BoundSocket(int& port) {
    // SOCK_CLOEXEC keeps this socket out of the python3 child and any other program the test
    // spawns.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // The zeroed address leaves sin_port at 0, so bind picks a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname writes the bound address back into address, which is how the chosen port becomes
    // known.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Reads one byte per call so nothing after the newline is taken from the pipe. timeoutMs bounds
// each wait for a byte, not the whole line. A poll timeout or error gives one message; end of file
// (the child exited) or a failed read gives the other.
std::string ReadLineWithin(int fd, int timeoutMs) {
    std::string line;
    while (line.empty() || line.back() != '\n') {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, timeoutMs) <= 0) throw std::runtime_error("test server did not start");
        char c;
        if (::read(fd, &c, 1) != 1) throw std::runtime_error("test server ended before listening");
        line += c;
    }
    return line;
}

}  // namespace

// dir_ is declared before both paths, so the folder already exists when the paths are built from
// it. The single quotes keep the shell from splitting the paths. -nodes leaves the key
// unencrypted, and the subjectAltName lets a client match the certificate against the address
// 127.0.0.1.
SelfSignedCertificate::SelfSignedCertificate() : certPath_(dir_ / "cert.pem"), keyPath_(dir_ / "key.pem") {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        keyPath_ + "' -out '" + certPath_ + "' >/dev/null 2>&1";
    // openssl's output is discarded, so a non-zero status from std::system is the only sign of
    // failure.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
}

// Fields not set here keep their defaults: no body file, no Location, octet-stream, no cut and a
// closed connection.
HttpTestServer::Route HttpTestServer::Route::Answer(int status, std::string body) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    return route;
}

HttpTestServer::Route HttpTestServer::Route::FromFile(std::string path) {
    Route route;
    route.bodyFile = std::move(path);
    return route;
}

HttpTestServer::Route HttpTestServer::Route::Redirect(int status, std::string location) {
    Route route;
    route.status = status;
    route.location = std::move(location);
    return route;
}

// Built on Ok, so the status is 200.
HttpTestServer::Route HttpTestServer::Route::CutShort(std::string body, long after) {
    Route route = Ok(std::move(body));
    route.cutAfter = after;
    return route;
}

HttpTestServer::Route HttpTestServer::Route::Silent() {
    Route route;
    route.silent = true;
    return route;
}

// Returns the first header whose name matches. An empty value and a missing header both give "",
// which HasHeader tells apart.
std::string HttpTestServer::Request::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return "";
}

bool HttpTestServer::Request::HasHeader(const std::string& name) const {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

HttpTestServer::HttpTestServer() { Start({}); }

HttpTestServer::HttpTestServer(const SelfSignedCertificate& certificate) : https_(true) {
    Start({"--cert", certificate.CertPath(), "--key", certificate.KeyPath()});
}

void HttpTestServer::Start(const std::vector<std::string>& tlsArguments) {
    // Written before spawning, so routes.json already exists when the child is given its path.
    WriteRoutes();
    std::vector<std::string> arguments = {"python3", ScriptPath(), "--routes", dir_ / "routes.json",
                                          "--log",   dir_ / "requests.jsonl"};
    arguments.insert(arguments.end(), tlsArguments.begin(), tlsArguments.end());
    // argv points into the strings of arguments, so arguments must outlive the spawn call.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the parent's copies of both pipes out of the child. Only the copies dup2
    // places on descriptors 0 and 1 survive exec, because dup2 does not carry the flag over.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    // Next the parent drops the child's pipe ends. Once the child exits, a read on fromChild[0]
    // then sees end of file instead of waiting out the timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        throw std::runtime_error("cannot start python3");
    }
    // The write end stays open for the server's lifetime. Stop closes it, which ends the child's
    // standard input.
    stdinFd_ = toChild[1];
    try {
        // The port follows the first space. For a line such as "listening 41235\n", substr gives
        // "41235\n" and stoi stops at the newline, giving 41235. With no space, npos plus one
        // wraps to 0 and the whole line is parsed.
        const std::string line = ReadLineWithin(fromChild[0], 15000);
        port_ = std::stoi(line.substr(line.find(' ') + 1));
    } catch (...) {
        ::close(fromChild[0]);
        // The destructor does not run when a constructor throws, so the child already spawned is
        // killed and reaped here before rethrowing.
        Stop();
        throw;
    }
    ::close(fromChild[0]);
}

HttpTestServer::~HttpTestServer() { Stop(); }

// Both fields are reset to -1, so a repeated call does nothing.
void HttpTestServer::Stop() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
    // waitpid blocks until the child has exited, so no zombie process is left.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::string HttpTestServer::BaseUrl() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Each change rewrites the whole file from routes_, not just the changed entry.
void HttpTestServer::SetRoute(const std::string& target, const Route& route) {
    routes_[target] = route;
    WriteRoutes();
}

void HttpTestServer::ClearRoutes() {
    routes_.clear();
    WriteRoutes();
}

// Truncating the log means Requests returns only what arrives afterwards.
void HttpTestServer::ClearRequests() { WriteFile(dir_ / "requests.jsonl", ""); }

void HttpTestServer::WriteRoutes() const {
    // Starts as an empty object, so an empty table is written as {} rather than null.
    nlohmann::json routes = nlohmann::json::object();
    for (const auto& [target, route] : routes_) {
        // The body is Base64-encoded so any bytes, including NUL and invalid UTF-8, survive JSON.
        // cut_after stays at -1 when no cut is wanted.
        nlohmann::json entry = {{"status", route.status},
                                {"body", Base64Encode(reinterpret_cast<const unsigned char*>(route.body.data()),
                                                      route.body.size())},
                                {"content_type", route.contentType},
                                {"cut_after", route.cutAfter},
                                {"silent", route.silent},
                                {"keep_open", route.keepOpen}};
        if (!route.bodyFile.empty()) entry["body_file"] = route.bodyFile;
        if (!route.location.empty()) entry["location"] = route.location;
        routes[target] = entry;
    }
    // Replaced in one step: the server reads the file on every request.
    const std::string temporary = dir_ / "routes.json.new";
    WriteFile(temporary, routes.dump());
    std::filesystem::rename(temporary, dir_ / "routes.json");
}

std::vector<HttpTestServer::Request> HttpTestServer::Requests() const {
    std::vector<Request> requests;
    // Each log line is one JSON object. A line that fails to parse makes json::parse throw.
    std::istringstream lines(ReadFile(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        Request request;
        request.method = entry["method"];
        request.target = entry["target"];
        request.version = entry["version"];
        // Headers arrive as [name, value] pairs in the order they were logged, so repeated names
        // are all kept.
        for (const auto& header : entry["headers"]) request.headers.emplace_back(header[0], header[1]);
        // The body is logged as Base64 and decoded back to raw bytes here.
        const std::vector<unsigned char> body = Base64Decode(entry["body"]).value;
        request.body.assign(body.begin(), body.end());
        requests.push_back(std::move(request));
    }
    return requests;
}

SilentServer::SilentServer() {
    fd_ = BoundSocket(port_);
    // accept is never called, so up to the backlog of connections complete in the kernel queue and
    // never receive data.
    if (::listen(fd_, 16) != 0) throw std::runtime_error("listen failed");
}

SilentServer::~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
}

// The socket is bound only to claim a free port and is closed at once, so the number is known but
// nothing listens on it.
int ClosedPort() {
    int port = 0;
    ::close(BoundSocket(port));
    return port;
}
