// The whole path of one B-B signature with a software key: prepare the act, consent, sign,
// assemble and self-verify, over documents of 1, 50 and 200 MB read from a file, beside
// `sha256sum` of the same file. Each size runs in a child process so that its peak resident
// size is its own. Run by hand: build/bench/signing_assembly_bench [MB ...]
//
// Goal: at most 3 times the hash time, and a peak of at most 1.5 times the file plus 64 MiB.

#include "pdf/tests/PdfDocumentBuilder.hpp"
#include "pdf/tests/PdfSignatureTestSupport.hpp"
#include "signing/act/tests/ActTestSupport.hpp"
#include "signing/assembly/SignedDocument.hpp"
#include "support/FileByteSource.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tesk;

namespace {

// The key carries its colon so that it matches one field name exactly. For a line such as "VmRSS:
// 5120 kB", atoll skips the blanks, stops at the unit and gives 5120. A key that is not found
// gives 0.
std::int64_t statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atoll(line.c_str() + std::strlen(key));
        }
    }
    return 0;
}

// One page whose content is `megabytes` streams of 1 MB filler each.
std::filesystem::path writeDocument(int megabytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tesk-assembly-bench-" + std::to_string(::getpid()) + "-" + std::to_string(megabytes) + ".pdf");
    // The declared /Length of each stream is this number, so the filler must keep exactly this
    // size.
    const std::size_t length = 1000000;
    std::string filler(length, ' ');
    // Each replacement swaps 7 characters for 7, so the size stays at 1000000. The spaces left
    // between one replacement and the next keep the operators apart.
    for (std::size_t i = 0; i + 8 < length; i += 64) {
        filler.replace(i, 7, "0 0 m S");
    }
    std::string contents;
    for (int i = 0; i < megabytes; ++i) {
        // Numbering starts at 4 here and in the loop below, so every reference in /Contents has
        // its stream: 2 megabytes give "4 0 R 5 0 R ".
        contents += std::to_string(4 + i) + " 0 R ";
    }
    auto builder = testing::simpleDocument(1, "", "/Contents [" + contents + "]");
    for (int i = 0; i < megabytes; ++i) {
        builder.object(4 + i, "<< /Length " + std::to_string(length) + " >>\nstream\n" + filler + "\nendstream");
    }
    const auto text = builder.build();
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    return path;
}

// Crosses the pipe as raw bytes, so it must hold plain values only: a string or vector member
// would arrive as pointers into the child's memory. The defaults are what the parent reports when
// the child delivers nothing.
struct Report {
    double seconds = 0;
    double peakMiB = 0;
    bool verified = false;
};

Report signInChild(const std::filesystem::path& file) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        Report report;
        // The child begins with the pages it inherited from the parent, so this starting size is
        // subtracted from the peak below.
        const auto startKiB = statusKiB("VmRSS:");
        // The clock starts before the key and certificate are read, so the setup of the services
        // counts in the time as well.
        const auto start = std::chrono::steady_clock::now();
        try {
            const SoftwareKeySignatureValueProvider signer(testing::fixtureFile("keys/bob.pem"),
                                                           testing::fixtureFile("certs/bob.der"), CmsLimits::standard);
            const testing::ListedCandidates candidates;
            const SignatureAlgorithmSelector selector(SignatureAlgorithmPolicy::builtIn());
            const testing::FixedClock clock(testing::claimedInstant());
            testing::SequenceGenerator nonce({1, 2});
            const FileByteSource document(file, TeskInputLimits::standard);
            const SigningActSettings settings{SigningJobIdentifier(testing::fieldName(1)), std::nullopt,
                                              PadesSignatureProfile::baselineB, std::nullopt, 0, std::nullopt, 16384};
            auto act = SigningAct::prepare(settings, document,
                                           SigningAct::Services{signer, candidates, selector, CmsLimits::standard,
                                                                clock, nonce, std::nullopt, nullptr, nullptr,
                                                                std::nullopt});
            const auto completed = act->sign(act->consent(act->request()));
            // Releases the act before assembly, so that what it holds does not add to the peak.
            // The completed result is used afterwards and must not depend on the act.
            act.reset();
            const auto signedDocument = SignedDocument::assemble(completed, std::nullopt, CmsLimits::standard);
            // Two revisions are the generated document and the one signing adds. An exception
            // earlier leaves this false, and the row prints NO.
            report.verified = signedDocument.verification.revisionCount == 2;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "failed: %s\n", error.what());
        }
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report.peakMiB = static_cast<double>(statusKiB("VmHWM:") - startKiB) / 1024.0;
        [[maybe_unused]] const auto written = write(ends[1], &report, sizeof report);
        // Leaves without flushing stdio: table text still buffered at the fork, as when output
        // goes to a file, would otherwise be printed twice.
        _exit(0);
    }
    // The parent must drop its own writing end, or the read below would wait forever if the child
    // died before writing.
    close(ends[1]);
    Report report;
    [[maybe_unused]] const auto got = read(ends[0], &report, sizeof report);
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return report;
}

// The time includes starting the shell and the program, which weighs most on small files. A failed
// command gives -1, which main prints as a ratio of 0.
double sha256sumSeconds(const std::filesystem::path& file) {
    const auto start = std::chrono::steady_clock::now();
    const std::string command = "sha256sum '" + file.string() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{1, 50, 200};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    }
    std::printf("%8s %10s %12s %10s %12s %14s %9s\n", "MB", "file MiB", "sign+verify s", "sha256 s", "time ratio",
                "peak MiB", "verified");
    for (const int megabytes : sizes) {
        const auto file = writeDocument(megabytes);
        const double fileMiB = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
        sha256sumSeconds(file);  // warm the page cache
        const double hash = sha256sumSeconds(file);
        const auto report = signInChild(file);
        std::printf("%8d %10.1f %12.3f %10.3f %12.2f %14.1f %9s\n", megabytes, fileMiB, report.seconds, hash,
                    hash > 0 ? report.seconds / hash : 0.0, report.peakMiB, report.verified ? "yes" : "NO");
        // For 50 streams the file is about 47.7 MiB, so the peak goal is about 135.5 MiB. Goals
        // are printed for the reader to compare and do not affect the exit status.
        std::printf("%8s goal: time ratio <= 3, peak <= %.1f MiB\n", "", 1.5 * fileMiB + 64);
        std::filesystem::remove(file);
    }
    return 0;
}
