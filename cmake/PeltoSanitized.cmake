# The processor and the tests of what it reads from outside, under AddressSanitizer and
# UndefinedBehaviorSanitizer, any finding fatal. Instrumented are the program's own code and
# the framework modules that read the outside input (text, XML, files, value trees); the rest
# of the framework is built plainly and unoptimised, which keeps this build cheap.
add_compile_options (-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options (-fsanitize=address,undefined)

include (${CMAKE_CURRENT_LIST_DIR}/PeltoCommon.cmake)

foreach (module juce_events juce_graphics juce_gui_basics juce_gui_extra juce_audio_basics juce_audio_processors)
    file (GLOB moduleSources ${JUCE_MODULES_DIR}/${module}/*.cpp)
    set_source_files_properties (${moduleSources} PROPERTIES COMPILE_OPTIONS "-O0;-g0;-fno-sanitize=all")
endforeach()

add_subdirectory (engine)

# The processor alone, without the plug-in wrappers or the audio device and file modules.
# Named like the plug-in's library, so the tests link it unchanged.
add_library (Pelto STATIC ${PELTO_SOURCES})
target_include_directories (Pelto PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions (Pelto PUBLIC ${PELTO_JUCE_DEFINITIONS})
target_link_libraries (Pelto
    PRIVATE
        juce::juce_audio_processors
        EXPAT::EXPAT
        pelto_warnings
    PUBLIC
        pelto_engine
        PkgConfig::PELTO_SYSTEM_LIBS
        juce::juce_recommended_config_flags)
pelto_embed_faceplate (Pelto)
