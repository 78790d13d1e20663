// Reading product.xml and core.xml once at start-up.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "config_store.h"
#include "core_settings.h"
#include "dvr_core.h"
#include "log_sev.h"
#include "xml_document.h"

namespace {

// The first status save overwrites core.xml with the defaults. An
// operator's file that could not be used is moved aside first, replacing
// the one an earlier start kept, so that it can be compared and mended.
void keepUnusableConfig() {
  const std::string target(DvrCore::conffn);
  const std::string kept = target + ".bad";
  if (std::rename(target.c_str(), kept.c_str()) == 0) {
    logSev<Warning>("Unreadable {} kept as {}", target, kept);
    return;
  }
  const int error = errno;
  if (error != ENOENT) logSev<Error>("Failed to keep {} as {} - {}", target, kept, std::strerror(error));
}

}  // namespace

void DvrCore::loadConfig() {
  CoreSettings settings;
  settings.productFamily = productFamily_;
  settings.productVersion = productVersion_;
  settings.throttlingEnabled = throttlingEnabled_;
  settings.maxGopLen = maxGopLen_;

  try {
    readProductIdentity(evcfg::loadConfig("product.xml"), settings);
  } catch (const std::exception&) {
    // A missing or broken product file leaves the built-in identity.
  }
  productFamily_ = settings.productFamily;
  productVersion_ = settings.productVersion;

  std::string text;
  rapidxml::xmlDocument<char> document;
  try {
    text = evcfg::loadConfig(conffn);
    document.parse<1>(text);
  } catch (const std::exception& e) {
    logSev<Error>("{}\nConfig defaulted", e.what());
    keepUnusableConfig();
    return;
  }
  readMemorySettings(document, settings);
  throttlingEnabled_ = settings.throttlingEnabled;
  maxGopLen_ = settings.maxGopLen;
  applyModuleLogLevels(document, moduleLogLevels_);
}
