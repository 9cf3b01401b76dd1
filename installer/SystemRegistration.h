// Ties the installed product into Windows once its files are in place: the uninstall
// entry, the project-file type, the installation folder's icon and the taskbar pin.
// Window thread only; COM must be initialised on it (the toolkit does so at start).
#pragma once

#include <string>
#include <string_view>

// The product's entry in the list of installed programs: the key `programName` under
// HKLM's uninstall key gets the icon (the product's executable), the display name and
// the uninstall command. The uninstaller's path is written in quotes, so that a folder
// with spaces stays one command. Values already in the key stay. A value that cannot be
// written raises the toolkit's registry error.
void Register_Uninstall(std::string_view programName, std::string_view displayName, std::string_view displayIcon,
                        std::string_view uninstallerPath);

// The project-file type ".vtproj" with its open command and icon; an earlier
// registration, and the user's own choice of program for the extension, go first.
// Never raises: an error ends the registration and is written as one line to the
// process's standard output, when it has one.
void Register_ProjectFiles(std::string_view installationFolder);

// Gives the folder an icon through the shell's folder settings (desktop.ini). Gives the
// shell's result code; a folder that does not exist is no error worth telling.
long SetFolderIcon(std::string_view folder, std::string_view iconFile, int iconIndex);

// Carries out every verb of the file whose caption is the string `captionId` of the
// shell library (5386: pin to the taskbar). Never raises; nothing happens when no verb
// has that caption or the shell does not know the file.
void InvokeShellVerb(std::string_view folder, std::string_view fileName, unsigned captionId);

// The same with the caption given, for systems and tests that know it.
void InvokeShellVerbByCaption(std::string_view folder, std::string_view fileName, std::string_view caption);

// A string resource of the system's shell library; empty when it has none of that number.
std::string LoadShellString(unsigned id);
