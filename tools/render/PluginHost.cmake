# The small VST3 host shared by lumo-render and the host tests: loading the
# bundle, buses, block rendering, parameters by id, bypass, state, audio files.
# Included from tools/render and from tests; the library is made once.

if(NOT TARGET lumo_plugin_host)
    set(LUMO_PLUGIN_HOST_DIR ${CMAKE_CURRENT_LIST_DIR})
    add_library(lumo_plugin_host STATIC
        ${LUMO_PLUGIN_HOST_DIR}/PluginHost.cpp
        ${LUMO_PLUGIN_HOST_DIR}/AudioFiles.cpp
        ${LUMO_PLUGIN_HOST_DIR}/DemoSignals.cpp
        ${LUMO_PLUGIN_HOST_DIR}/KickBassFigures.cpp)
    target_include_directories(lumo_plugin_host PUBLIC ${LUMO_PLUGIN_HOST_DIR} PRIVATE ${PROJECT_SOURCE_DIR}/source)
    target_link_libraries(lumo_plugin_host PUBLIC lumo_host_juce)
    target_compile_definitions(lumo_plugin_host PRIVATE LUMO_VST3_BUNDLE="${LUMO_VST3_BUNDLE}"
                                                       LUMO_LV2_BUNDLE="${LUMO_LV2_BUNDLE}" LUMO_LV2_URI="${LUMO_LV2_URI}")
    target_link_libraries(lumo_plugin_host PRIVATE lumo_dsp lumo_warnings)
endif()
