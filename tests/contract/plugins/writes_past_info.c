/* writes_past_info: fills in four bytes past the 68-byte information
 * record, as a plug-in built against a longer record would. */
#include <string.h>

#include <dvr/plugin_exports.h>

DVR_PLUGIN_EXPORT int Load(LoadIn* in, PluginInfo* info) {
  (void)in;
  info->pluginId = 0x72u << 16;
  memset((char*)info + sizeof *info, 0x5a, 4);
  return 0;
}
DVR_PLUGIN_EXPORT int Unload(UnloadIn* in, CloseArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Open(OpenArgs* in, OpenArgs* out) { (void)in; (void)out; return 0; }
DVR_PLUGIN_EXPORT int Close(CloseArgs* in, CloseArgs* out) { (void)in; (void)out; return 0; }
