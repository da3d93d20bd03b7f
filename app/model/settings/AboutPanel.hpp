#pragma once

// What the About panel says: the program's name and version, a credit to its maker (with a link
// to the maker's web site where the build names one), the copyright and licence notice, and the
// licences of the software that ships inside or beside the program, with the signature font's
// licence in full.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::app {

struct AboutLicence {
    std::string component; // shown verbatim
    std::string holder;    // the copyright holder, verbatim
    std::string licence;   // the licence's name, verbatim
};

struct AboutPanelContent {
    std::string name;
    std::string version;
    // The credit sentence and, under it when the maker has a web site, its domain linking to
    // `makerAddress`; both absent while there is none.
    std::string credit;
    std::optional<std::string> makerDomain;
    std::optional<std::string> makerAddress;
    std::string rightsNotice;
    std::vector<AboutLicence> licences;
    // The shipped font's licence file; absent when the resources do not have it.
    std::optional<std::string> fontLicenceText;
};

// The panel's content in the interface language, with the maker's web site the build names
// (TESK_MAKER_SITE, empty while the project has none).
AboutPanelContent aboutPanelContent();
// The same with `makerSite`: none when empty; else its domain under the credit, a link to it
// only when it is a secure (https) web address.
AboutPanelContent aboutPanelContent(std::string_view makerSite);

} // namespace tesk::app
