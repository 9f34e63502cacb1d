# The fonts of the themes, compiled into the App as resources (":/fonts/<Family>-<weight>-<style>.ttf").
#
# They come from the web-font packages scripts/install-deps puts in .cache/fonts (the npm
# packages @fontsource/raleway, @fontsource/nunito and @fontsource/spline-sans-mono: static
# files per weight, Latin subset). Their naming tables carry the names of the variable font they
# were cut from, so each file is rewritten once with plain family and style names
# (cmake/normalize_font.py, Debian's python3-fonttools). Without the packages or the tool the
# program builds without fonts and the system's default fonts stand in.

set(VELTRANA_FONT_PACKAGES_DIR "" CACHE PATH
  "Folder with the @fontsource packages (default: .cache/fonts/node_modules/@fontsource, or under $VELTRANA_FONT_CACHE)")

# family|package|weight|style of every file the themes use.
set(VELTRANA_FONT_FILES
  "Raleway|raleway|400|normal" "Raleway|raleway|500|normal" "Raleway|raleway|600|normal"
  "Raleway|raleway|700|normal" "Raleway|raleway|800|normal" "Raleway|raleway|900|normal"
  "Raleway|raleway|500|italic" "Raleway|raleway|700|italic"
  "Nunito|nunito|800|normal"
  "Spline Sans Mono|spline-sans-mono|400|normal" "Spline Sans Mono|spline-sans-mono|500|normal"
  "Spline Sans Mono|spline-sans-mono|700|normal")

# veltrana_add_font_resources(<target>): adds the normalised fonts to the target's resources.
# The fonts are normalised once (by the first call); later calls reuse the same files.
function(veltrana_add_font_resources target)
  get_property(made GLOBAL PROPERTY VELTRANA_FONT_OUTPUTS_MADE)
  if(made)
    get_property(outputs GLOBAL PROPERTY VELTRANA_FONT_OUTPUTS)
    if(outputs)
      qt_add_resources(${target} "veltrana_fonts" PREFIX "/fonts" BASE "${PROJECT_BINARY_DIR}/fonts" FILES ${outputs})
    endif()
    return()
  endif()
  set_property(GLOBAL PROPERTY VELTRANA_FONT_OUTPUTS_MADE TRUE)
  set(packages "${VELTRANA_FONT_PACKAGES_DIR}")
  if(NOT packages)
    if(DEFINED ENV{VELTRANA_FONT_CACHE})
      set(packages "$ENV{VELTRANA_FONT_CACHE}/node_modules/@fontsource")
    else()
      set(packages "${PROJECT_SOURCE_DIR}/.cache/fonts/node_modules/@fontsource")
    endif()
  endif()

  # Debian's interpreter first: the one that has Debian's python3-fonttools.
  find_program(VELTRANA_FONT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT VELTRANA_FONT_PYTHON)
    find_program(VELTRANA_FONT_PYTHON NAMES python3)
  endif()
  set(have_tools FALSE)
  if(VELTRANA_FONT_PYTHON)
    execute_process(COMMAND "${VELTRANA_FONT_PYTHON}" -c "import fontTools.ttLib"
      RESULT_VARIABLE import_result OUTPUT_QUIET ERROR_QUIET)
    if(import_result EQUAL 0)
      set(have_tools TRUE)
    endif()
  endif()
  if(NOT have_tools)
    message(WARNING "python3 with fontTools (Debian: python3-fonttools) not found: building without the theme fonts")
    return()
  endif()

  set(out_dir "${PROJECT_BINARY_DIR}/fonts")
  file(MAKE_DIRECTORY "${out_dir}")
  set(outputs "")
  set(missing "")
  foreach(entry IN LISTS VELTRANA_FONT_FILES)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 family)
    list(GET parts 1 package)
    list(GET parts 2 weight)
    list(GET parts 3 style)
    set(source "${packages}/${package}/files/${package}-latin-${weight}-${style}.woff")
    if(NOT EXISTS "${source}")
      list(APPEND missing "${source}")
      continue()
    endif()
    string(REPLACE " " "" stem "${family}")
    set(output "${out_dir}/${stem}-${weight}-${style}.ttf")
    add_custom_command(OUTPUT "${output}"
      COMMAND "${VELTRANA_FONT_PYTHON}" "${PROJECT_SOURCE_DIR}/cmake/normalize_font.py"
              "${source}" "${output}" "${family}" "${weight}" "${style}"
      DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/cmake/normalize_font.py"
      COMMENT "Font ${family} ${weight} ${style}"
      VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  if(missing)
    list(LENGTH missing count)
    message(WARNING "${count} font files missing (run scripts/install-deps); those styles fall back to system fonts")
  endif()
  set_property(GLOBAL PROPERTY VELTRANA_FONT_OUTPUTS "${outputs}")
  if(outputs)
    qt_add_resources(${target} "veltrana_fonts" PREFIX "/fonts" BASE "${out_dir}" FILES ${outputs})
  endif()
endfunction()
