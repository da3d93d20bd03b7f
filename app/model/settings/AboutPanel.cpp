/*
 * Puts together the text of the About panel from build macros, translated sentences and a fixed
 * table of licences. The overload without an argument passes the build's maker site to the other
 * one, which works out the domain to show and whether to link it. The font's licence is read from
 * the resource directory on every call.
 */
#include "app/model/settings/AboutPanel.hpp"

#include "app/model/kit/UiText.hpp"
#include "platform/TeskResources.hpp"

#include <fstream>
#include <iterator>

#include <QUrl>

#ifndef TESK_VERSION
#error "TESK_VERSION names the program's version"
#endif
#ifndef TESK_MAKER_SITE
#error "TESK_MAKER_SITE names the maker's web site, or is empty"
#endif

namespace tesk::app {
namespace {

// Absent when there is no resource directory or the file cannot be opened; an empty file gives an
// empty text, which counts as present.
std::optional<std::string> fontLicence() {
    const auto resources = teskResourceDirectory();
    if (!resources) {
        return std::nullopt;
    }
    std::ifstream in(*resources / "fonts" / "SourceSans3-LICENSE.md", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

AboutPanelContent aboutPanelContent() { return aboutPanelContent(TESK_MAKER_SITE); }

AboutPanelContent aboutPanelContent(std::string_view makerSite) {
    AboutPanelContent content;
    content.name = "Tesk";
    content.version = TESK_VERSION;
    content.credit = uiText("Tesk is made by the Tesk authors.");
    if (!makerSite.empty()) {
        // The length is passed because a string_view need not end in a null. Strict mode makes a
        // malformed address invalid instead of repairing it.
        const QUrl site(QString::fromUtf8(makerSite.data(), static_cast<qsizetype>(makerSite.size())), QUrl::StrictMode);
        const bool hasHost = site.isValid() && !site.host().isEmpty();
        // A bare domain without a scheme parses as a path and has no host, so it is shown as given
        // and never linked.
        content.makerDomain = hasHost ? site.host().toStdString() : std::string(makerSite);
        // Only a secure address of a site is linked: anything else would send the reader elsewhere.
        if (hasHost && site.scheme() == "https" && site.userInfo().isEmpty()) {
            // The link is in encoded form, while the domain above stays readable.
            content.makerAddress = site.toString(QUrl::FullyEncoded).toStdString();
        }
    }
    content.rightsNotice =
        uiText("Copyright © 2026 the Tesk authors. Licensed under the GNU GPL, version 3 or later; no warranty.");
    // What the program links or carries, as Debian's copyright files of those packages name them.
    content.licences = {
        {"Source Sans 3", "Adobe", "SIL Open Font License 1.1"},
        {"Qt 6", "The Qt Company Ltd.", "GNU LGPL 3"},
        {"Poppler", "The Poppler authors, Glyph & Cog, LLC", "GNU GPL 2 or GPL 3"},
        {"OpenSSL 3", "The OpenSSL Project Authors", "Apache License 2.0"},
        {"cmark-gfm", "John MacFarlane, GitHub", "BSD 2-Clause"},
        {"libsecret", "Collabora Ltd., Red Hat, Inc.", "GNU LGPL 2.1 or later"},
        {"GLib", "The GLib authors", "GNU LGPL 2.1 or later"},
        {"libcurl", "Daniel Stenberg and contributors", "curl licence"},
        {"libpng", "The PNG Reference Library Authors", "libpng licence"},
        {"zlib", "Jean-loup Gailly and Mark Adler", "zlib licence"},
        {"Little CMS", "Marti Maria Saguer", "MIT"},
        {"ICU", "Unicode, Inc.", "Unicode licence (ICU)"},
        {"JSON for Modern C++", "Niels Lohmann", "MIT"},
        {"p11-kit", "Collabora Ltd., Red Hat, Inc.", "BSD 3-Clause"},
    };
    content.fontLicenceText = fontLicence();
    return content;
}

} // namespace tesk::app
