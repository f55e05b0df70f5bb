#pragma once
// Where each setting lives in shell.ini and what it is when the file does not give it.
#include "settings/shell_settings.h"

namespace settings {

struct SettingKey {
  const char* section;
  const char* key;
  const char* defaultValue;
};

// Indexed by ShellSettings::Field.
extern const SettingKey kSettingKeys[ShellSettings::kFieldCount];

}  // namespace settings
