#pragma once

#include <cstdint>
#include <string>

namespace qxhelper
{

// The application name every log, settings, runtime and dump file name is
// made from ("Quorix" until the program sets its own). The major version is
// kept as text for the user data folder.
void SetApplicationName(const std::wstring& name, std::int32_t majorVersion = 14, bool flag = true);
std::wstring GetApplicationName();
std::string GetApplicationNameUtf8();

// Folders end in "/".
std::string GetExecutablePath();
std::string GetExecutableName();
std::string GetExecutableFileName();
std::string GetProgramFolder();
std::string GetInstallFolder();
std::string GetResourceFolder();
std::string GetInstallLogFolder();
std::string GetInstallConfigFolder();
std::string GetInstallGlobalConfigFilePath();
std::wstring GetInstallGlobalConfigFilePathW();
std::string GetSystemLogFolder();
std::string GetGlobalConfigFilePath();
std::string GetDataFolder();
std::string GetSystemPidFilePath();
std::string GetSystemIpcFilePath();
std::string GetUserHomeFolder();
std::string GetUserDataFolder();
std::string GetLogFolder(bool user);
std::string GetClientConfigFilePath(bool user);
std::wstring GetClientConfigFilePathW(bool user);
std::string GetDaemonName();
std::string GetDaemonPidFilePath(bool system);
std::string GetDaemonIpcFilePath(bool system);
std::string GetSystemRunFolder();
std::string GetProductVersionText();

namespace Detail
{
// Puts the machine folders (/var, /run, /etc) below another root, so tests
// can run without touching the machine's own; empty restores "/".
void SetSystemRootPrefix(const std::string& prefix);
// prefix + path for an absolute machine path.
std::string SystemPath(const std::string& absolutePath);
} // namespace Detail

} // namespace qxhelper
