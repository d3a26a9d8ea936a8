/* The public header must compile as plain C: a C host includes it as it is. */
#include "tessivar/tessivar.h"

/* Every entry point type matches its declaration. */
static TessivarInitializeFn initialize = &Initialize;
/* LoadPreset shares the pointer type of Initialize, so their signatures must stay the same:
   changing one alone makes its line here an incompatible pointer initialization, which a C
   compiler has to diagnose. */
static TessivarInitializeFn load_preset = &LoadPreset;
static TessivarInitializeXmlFn initialize_xml = &InitializeXml;
static TessivarCopySettingsFn copy_settings = &CopySettings;
static TessivarFreeFn free_instance = &Free;
static TessivarPlugInInfoFn plug_in_info = &PlugInInfo;
static TessivarSetStreamCallBackFn set_stream_call_back = &SetStreamCallBack;
static TessivarOpenStreamFn open_stream = &OpenStream;
static TessivarProcessStreamFn process_stream = &ProcessStream;
static TessivarCloseStreamFn close_stream = &CloseStream;
static TessivarSavePresetFn save_preset = &SavePreset;
static TessivarSavePresetXmlFn save_preset_xml = &SavePresetXml;
static TessivarCreateSettingsWindowFn create_settings_window = &CreateSettingsWindow;

/* The real test happens at compile time, in the initializers above. The (void) makes this a full
   prototype, where empty parentheses before C23 would leave the arguments unchecked. */
int tessivar_header_compiles_as_c(void) {
    /* Reading each pointer keeps these file-local variables from being reported as unused, so a
       pointer added above belongs in this chain too. A function's address is not null, so the
       result is 1. */
    return initialize != 0 && load_preset != 0 && initialize_xml != 0 && copy_settings != 0 && free_instance != 0 &&
           plug_in_info != 0 && set_stream_call_back != 0 && open_stream != 0 && process_stream != 0 &&
           close_stream != 0 && save_preset != 0 && save_preset_xml != 0 && create_settings_window != 0;
}
