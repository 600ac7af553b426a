// The recorder's customisation carried across an update.
#pragma once

// Unpacks the custom archive and re-brands the recorder, keeping its identity: 0 or an error.
int UPDATE_LoadCustom(const char* pszArchive);
// Carries the default and supported languages into the new configuration.
int UPDATE_LoadLanguageInfo();
