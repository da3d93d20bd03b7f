// Opens every PDF named on the command line and resolves every object its newest revision
// can reach by number; prints one line per file ("opened", or the support code of the
// refusal) and a summary. Run by hand, for example over the PDFs installed on a machine:
//   find / -xdev -name '*.pdf' -type f -print0 | xargs -0 build/bench/pdf_survey
#include "pdf/read/PdfObjectResolver.hpp"
#include "support/FileByteSource.hpp"

#include <cstdio>
#include <map>
#include <string>

using namespace tesk;

int main(int argc, char** argv) {
    std::map<std::string, int> outcomes;
    for (int i = 1; i < argc; ++i) {
        std::string result = "opened";
        std::int64_t resolved = 0, refused = 0;
        std::map<std::string, int> objectReasons;
        try {
            PdfObjectResolver resolver(FileByteSource(argv[i], TeskInputLimits::standard));
            std::int64_t size = 0;
            for (const auto& link : resolver.chain().links) {
                for (const auto* section : link.crossReference.sections()) size = std::max(size, section->size);
            }
            for (std::int64_t n = 1; n < size; ++n) {
                for (const auto& link : resolver.chain().links) {
                    const auto* entry = link.crossReference.entry(n);
                    if (entry == nullptr) continue;
                    if (std::holds_alternative<PdfFreeEntry>(*entry)) break;
                    const auto generation =
                        std::holds_alternative<PdfInUseEntry>(*entry) ? std::get<PdfInUseEntry>(*entry).generation : 0;
                    try {
                        (void)resolver.resolve({n, generation});
                        ++resolved;
                    } catch (const TeskDiagnosableError& e) {
                        ++refused;
                        ++objectReasons[e.diagnosticCode().description()];
                    }
                    break;
                }
            }
        } catch (const TeskDiagnosableError& e) {
            result = e.diagnosticCode().description();
        }
        ++outcomes[result];
        std::printf("%s: %s, %lld objects resolved, %lld refused", argv[i], result.c_str(),
                    static_cast<long long>(resolved), static_cast<long long>(refused));
        for (const auto& [reason, count] : objectReasons) std::printf(" [%s x%d]", reason.c_str(), count);
        std::printf("\n");
    }
    std::printf("summary:");
    for (const auto& [result, count] : outcomes) std::printf(" %s=%d", result.c_str(), count);
    std::printf("\n");
    return 0;
}
