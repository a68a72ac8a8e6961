# What every build of the plug-in's own code shares: JUCE, the system libraries, the module
# options and the source list.
find_package (JUCE CONFIG REQUIRED)
find_package (PkgConfig REQUIRED)
# Debian's JUCE leaves image and compression code to the system libraries.
pkg_check_modules (PELTO_SYSTEM_LIBS REQUIRED IMPORTED_TARGET libjpeg libpng zlib)
# State blocks and preset files are read with expat, a parser made for hostile input.
find_package (EXPAT REQUIRED)

# Module options shared by every target that compiles JUCE modules.
set (PELTO_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
if (PELTO_FORCE_JUCE_DEBUG)
    list (APPEND PELTO_JUCE_DEFINITIONS JUCE_FORCE_DEBUG=1)
endif()

set (PELTO_SOURCES
    processor/PeltoAudioProcessor.cpp
    processor/ParameterLayout.cpp
    processor/ValueTexts.cpp
    processor/FactoryPresets.cpp
    processor/StateBlock.cpp
    processor/UserPresets.cpp
    processor/UntrustedXml.cpp
    processor/DesktopTrash.cpp
    processor/RegularFiles.cpp
    processor/ModulationStages.cpp
    editor/PeltoLookAndFeel.cpp
    editor/PeltoAlert.cpp
    editor/ParamCell.cpp
    editor/CellMenu.cpp
    editor/PeltoEditor.cpp
    editor/HostKeyboard.cpp
    editor/WaitingWindowEvents.cpp
    editor/PresetBar.cpp
    editor/FolderOpener.cpp
)
list (TRANSFORM PELTO_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

# The editor is drawn on this picture; a build without it would be a window without its panel.
function (pelto_embed_faceplate target)
    set (PELTO_FACEPLATE ${PROJECT_SOURCE_DIR}/resources/faceplate.jpg)
    if (NOT EXISTS ${PELTO_FACEPLATE})
        message (FATAL_ERROR "${PELTO_FACEPLATE} is missing; git checkout -- resources/faceplate.jpg restores it")
    endif()
    juce_add_binary_data (PeltoBinaryData SOURCES ${PELTO_FACEPLATE})
    # JUCE's step watches only its list of file names; a redrawn picture must rebuild it too.
    add_custom_command (OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_PeltoBinaryData/JuceLibraryCode/BinaryData1.cpp
        APPEND DEPENDS ${PELTO_FACEPLATE})
    set_target_properties (PeltoBinaryData PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries (${target} PRIVATE PeltoBinaryData)
endfunction()

# Targets that use the plug-in's code without compiling JUCE again: they take the library's
# include paths and definitions and link it.
function (pelto_use_plugin_library target)
    target_link_libraries (${target} PRIVATE Pelto)
    target_include_directories (${target} PRIVATE $<TARGET_PROPERTY:Pelto,INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} PRIVATE $<TARGET_PROPERTY:Pelto,COMPILE_DEFINITIONS>)
endfunction()
