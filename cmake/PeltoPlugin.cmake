include (${CMAKE_CURRENT_LIST_DIR}/PeltoCommon.cmake)

juce_add_plugin (Pelto
    PRODUCT_NAME "Pelto"
    COMPANY_NAME "Tallowmere Audio"
    VERSION 0.1.0
    PLUGIN_MANUFACTURER_CODE Ofds
    PLUGIN_CODE Pelt
    FORMATS VST3 Standalone
    VST3_CATEGORIES Fx Reverb Delay
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources (Pelto PRIVATE ${PELTO_SOURCES})
target_include_directories (Pelto PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions (Pelto PUBLIC ${PELTO_JUCE_DEFINITIONS})

pelto_embed_faceplate (Pelto)

target_link_libraries (Pelto
    PRIVATE
        juce::juce_audio_utils
        EXPAT::EXPAT
        pelto_warnings
    PUBLIC
        pelto_engine
        PkgConfig::PELTO_SYSTEM_LIBS
        juce::juce_recommended_config_flags)

