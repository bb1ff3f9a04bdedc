// Per-user application data: the base directory ($ZELVORA_APPDATA when set,
// else $XDG_DATA_HOME/zelvora, else ~/.local/share/zelvora) with the folders
// TempState, LocalState and RoamingState under it.
#pragma once

#include <string>

enum class AppDataFolder { Temporary, Local, Roaming };

// The base directory (native path, no trailing '/'), or "" when neither
// variable nor HOME gives one. Nothing is created.
std::string AppDataBaseDirectory();

// The base directory, created with its parents when missing (mode 0700).
// False when there is none or it is not a directory afterwards.
bool CreateAppDataBaseDirectory(std::string* base);

// Path of one folder (native, no trailing '/'). The base directory and the
// folder are created when missing. False when there is no base directory or
// the folder does not exist as a directory afterwards.
bool GetAppDataFolderPath(AppDataFolder folder, std::string* path);
bool GetAppDataFolderPath(AppDataFolder folder, std::u16string* path);
