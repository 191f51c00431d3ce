// CurlPost against the curl program: the same 100 KB JSON body posted to the same HTTPS
// stand-in in the same run, a new connection (TLS handshake included) for every request on
// both sides, and both trusting the same CA bundle (the system store plus the stand-in's CA).
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ApplicationSupport/http/CurlPost.h"
#include "ServiceHosts.h"
#include "tools/standin/http/HttpsStandIn.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using mirun::test::HttpsStandIn;
using mirun::test::ScriptedReply;

// Three warm-up rounds are timed but discarded; 31 measured rounds is an odd count, so Median
// returns the true middle value (index 15 of 0..30).
constexpr int kWarmUp = 3;
constexpr int kRuns = 31;
constexpr size_t kBodySize = 100 * 1024;
constexpr char kPath[] = "/api/bench";
constexpr char kReply[] = R"({"MessageCode":200,"Message":"OK"})";

// Builds a body of exactly kBodySize bytes: the 9-character head, then letters cycling a..z while
// the size is under 102398, then the 2-character tail, giving 102400.
std::string JsonBody() {
    const std::string head = R"({"data":")";
    const std::string tail = R"("})";
    std::string body = head;
    for (size_t i = 0; body.size() < kBodySize - tail.size(); ++i) {
        body += static_cast<char>('a' + i % 26);
    }
    return body + tail;
}

// Takes its own copy to sort; the caller must pass at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Runs the curl program with the arguments; true when it exits 0.
bool RunCurl(const std::vector<std::string>& arguments) {
    // The pointers point into the caller's strings, which must outlive the spawn; arguments[0]
    // becomes argv[0], and the trailing nullptr ends the list as posix_spawnp requires.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks up curl on PATH, and environ gives the child this process's environment;
    // failing to start it throws instead of returning false, so a missing program is not reported
    // as a failed request.
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start the curl program");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal, or one exiting nonzero (as --fail-with-body does on an HTTP
    // error), counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    try {
        const std::string host = mirun::service_hosts::kAccountCentreHost;
        HttpsStandIn standIn;
        // Every POST to kPath gets kReply, which is what the loop below checks CurlPost received.
        standIn.Reply({"POST", kPath}, ScriptedReply::Json(kReply));
        mirun::test::StandInRouting routing(standIn);

        const std::string body = JsonBody();
        mirun::test::TempDir folder;
        mirun::test::WriteFileBytes(folder / "body.json", body);
        // The curl program reads one CA file; give it what CurlPost trusts.
        mirun::test::WriteFileBytes(
            folder / "ca.pem", mirun::test::ReadFileBytes("/etc/ssl/certs/ca-certificates.crt") +
                                   "\n" + mirun::test::ReadFileBytes(standIn.CaFile()));
        const std::vector<std::string> curlArguments = {
            "curl",
            "--silent",
            "--show-error",
            "--fail-with-body",
            "--output",
            "/dev/null",
            "--http1.1",
            "--noproxy",
            "*",
            "--connect-to",
            host + "::127.0.0.1:" + std::to_string(standIn.Port()),
            "--cacert",
            (folder / "ca.pem").string(),
            "--header",
            "Content-Type: application/json",
            "--header",
            "Expect:",
            "--data-binary",
            "@" + (folder / "body.json").string(),
            "https://" + host + ":443" + kPath};

        std::vector<double> curlPost;
        std::vector<double> curlProgram;
        // Each round times CurlPost and then the curl program back to back, so a slow stretch of
        // the machine affects both.
        for (int run = 0; run < kWarmUp + kRuns; ++run) {
            auto start = Clock::now();
            mirun::ByteString reply;
            mirun::CurlPost(host, "443", kPath, body, "", "application/json", true, true, 5000,
                            60000, 60000, reply);
            const auto postTime = Clock::now() - start;
            // A wrong reply aborts the run rather than letting a failed request be counted as a
            // fast one.
            if (reply != kReply) {
                throw std::runtime_error("CurlPost got no reply");
            }
            start = Clock::now();
            if (!RunCurl(curlArguments)) {
                throw std::runtime_error("the curl program failed");
            }
            const auto programTime = Clock::now() - start;
            if (run >= kWarmUp) {
                curlPost.push_back(Milliseconds(postTime));
                curlProgram.push_back(Milliseconds(programTime));
            }
        }
        for (const auto& request : standIn.Requests()) {
            if (request.body != body) {
                throw std::runtime_error("the stand-in received another body");
            }
        }

        const double post = Median(curlPost);
        const double program = Median(curlProgram);
        std::printf(
            "curlpost_bench: one POST of a %zu-byte JSON body over a new HTTPS connection,"
            " %d runs each after %d warm-up\n",
            body.size(), kRuns, kWarmUp);
        std::printf("  CurlPost      median %.2f ms  min %.2f ms  max %.2f ms\n", post,
                    *std::min_element(curlPost.begin(), curlPost.end()),
                    *std::max_element(curlPost.begin(), curlPost.end()));
        std::printf("  curl program  median %.2f ms  min %.2f ms  max %.2f ms\n", program,
                    *std::min_element(curlProgram.begin(), curlProgram.end()),
                    *std::max_element(curlProgram.begin(), curlProgram.end()));
        // A ratio under 1.00 means CurlPost's median was faster than the curl program's.
        std::printf("  ratio CurlPost / curl program: %.2f (goal: at most 1.00)\n", post / program);
        return 0;
    } catch (const std::exception& e) {
        // Any failure (spawn, reply, body check) prints its message and exits with 1.
        std::fprintf(stderr, "curlpost_bench: %s\n", e.what());
        return 1;
    }
}
