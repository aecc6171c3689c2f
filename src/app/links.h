#pragma once
// The commands that lead out of the program: the help page beside the program, the maker's home
// page and mail address. Results are not looked at; nothing is shown on failure.
#include <string>
#include <string_view>

namespace kelvane {

extern const std::string_view HomePageAddress;   // "https://quorvel.example/"
extern const std::string_view MailAddress;       // an address at quorvel.example

// Opens ExeDir + "help.html" (ExeDir in its Windows form, ending with a backslash).
void OpenHelpPage(const std::string& exeDir);
void OpenHomePage();
void OpenMailAddress();   // "mailto:" + MailAddress

}  // namespace kelvane
