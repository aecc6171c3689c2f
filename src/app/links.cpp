#include "app/links.h"

#include "platform/shell.h"

namespace kelvane {

// An example domain: the program never sends anyone to a real site.
const std::string_view HomePageAddress = "https://quorvel.example/";
const std::string_view MailAddress = "info@quorvel.example";

// The opener is spawned detached: none of these waits for the browser or mail program, and its
// result is deliberately ignored (a missing page or program shows nothing of ours). The shell's
// owner window and hidden show state have no meaning for xdg-open, so they are not passed on.

void OpenHelpPage(const std::string& exeDir)
{
    platform::ShellOpen(exeDir + "help.html");
}

void OpenHomePage()
{
    platform::ShellOpen(HomePageAddress);
}

void OpenMailAddress()
{
    platform::ShellOpen("mailto:" + std::string(MailAddress));
}

}  // namespace kelvane
