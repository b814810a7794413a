# One static library of JUCE modules with VST3 hosting switched on (and LV2
# hosting on Linux, where the plug-in is built as an LV2 too), shared by
# lumo-render and the host tests so JUCE is compiled once for both.
function(lumo_add_host_library name)
    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            juce::juce_audio_formats
            juce::juce_gui_basics
        PUBLIC
            juce::juce_recommended_config_flags)
    target_compile_definitions(${name} PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=$<IF:$<PLATFORM_ID:Linux>,1,0>
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0)
    # Only JUCE is compiled here; its VST3 SDK spells four-character codes as
    # multi-character literals, which GCC warns about unless told (JUCE's own
    # recommended flags tell it).
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-multichar>)
    target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)

    # A JUCE checkout compiles its own copy of FLAC; Debian's package strips it
    # out, and only then does the system library stand in.
    get_target_property(formats_path juce::juce_audio_formats INTERFACE_JUCE_MODULE_PATH)
    if(NOT EXISTS "${formats_path}/juce_audio_formats/codecs/flac")
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(LUMO_FLAC REQUIRED IMPORTED_TARGET flac)
        target_compile_definitions(${name} PRIVATE JUCE_INCLUDE_FLAC_CODE=0)
        target_link_libraries(${name} PUBLIC PkgConfig::LUMO_FLAC)
    endif()

    # Debian's juce_graphics uses the system libpng and libjpeg; only targets made
    # by juce_add_* get them on their own.
    if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
        target_link_libraries(${name} PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()
endfunction()

# Lets a test or tool link the plug-in's shared code (processor, editor) and see
# the same JUCE headers and definitions it was built with.
function(lumo_link_shared_code target)
    target_link_libraries(${target} PRIVATE LumoVell lumo_dsp)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:LumoVell,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:LumoVell,COMPILE_DEFINITIONS>
                                                 $<TARGET_PROPERTY:LumoVell,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()
