// domain_to_ascii over ICU's UTS #46 implementation.
#include <unicode/uidna.h>

#include <memory>

#include "url/idna.h"

namespace cn::url {

namespace {

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

IdnaPtr open_idna(bool be_strict) {
    uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                       UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (be_strict) options |= UIDNA_USE_STD3_RULES;
    UErrorCode status = U_ZERO_ERROR;
    IdnaPtr idna(uidna_openUTS46(options, &status));
    if (U_FAILURE(status)) return nullptr;
    return idna;
}

// ICU always checks hyphens and DNS lengths; without beStrict those
// checks are off, so their error bits do not count.
constexpr uint32_t kLenientErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    // UIDNA objects are immutable once opened and documented as thread-safe.
    static const IdnaPtr lenient = open_idna(false);
    static const IdnaPtr strict = open_idna(true);
    const UIDNA* idna = be_strict ? strict.get() : lenient.get();
    if (!idna) return std::nullopt;
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;

    std::string output(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                output.data(), static_cast<int32_t>(output.size()), &info,
                                                &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            output.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        uint32_t errors = info.errors;
        if (!be_strict) errors &= ~kLenientErrors;
        if (errors != 0) return std::nullopt;
        output.resize(static_cast<std::size_t>(length));
        return output;
    }
    return std::nullopt;
}

}  // namespace cn::url
