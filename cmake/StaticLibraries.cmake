# Links Abseil, protobuf-lite, farmhash and CBC from their static archives.
# As some seventy shared libraries they cost the dynamic linker a symbol
# look-up for each of the program's relocations at every start, about a
# tenth of a compile of a small model. Debian builds the archives with
# position-independent code, so they link into our executables.

option(KORVEX_STATIC_LIBRARIES
  "Link Abseil, protobuf-lite, farmhash and CBC statically (faster start)" ON)

# The archive beside a shared library path, or "" when there is none.
function(_korvex_archive_of library out)
  set(archive "")
  if(library MATCHES "^(.*)\\.so(\\.[0-9.]+)?$")
    if(EXISTS "${CMAKE_MATCH_1}.a")
      set(archive "${CMAKE_MATCH_1}.a")
    endif()
  endif()
  set(${out} "${archive}" PARENT_SCOPE)
endfunction()

# Points every configuration of an imported target at its archive.
function(_korvex_import_archive target)
  foreach(suffix "" _NONE _RELEASE _DEBUG _RELWITHDEBINFO _MINSIZEREL)
    get_target_property(location ${target} IMPORTED_LOCATION${suffix})
    if(location)
      _korvex_archive_of("${location}" archive)
      if(archive)
        set_target_properties(${target} PROPERTIES
          IMPORTED_LOCATION${suffix} "${archive}"
          IMPORTED_SONAME${suffix} ""
          IMPORTED_NO_SONAME${suffix} TRUE)
      endif()
    endif()
  endforeach()
endfunction()

if(KORVEX_STATIC_LIBRARIES)
  get_property(_korvex_imported DIRECTORY PROPERTY IMPORTED_TARGETS)
  foreach(target IN LISTS _korvex_imported)
    get_target_property(type ${target} TYPE)
    if(target MATCHES "^(absl::|protobuf::libprotobuf)" AND
       NOT type STREQUAL "INTERFACE_LIBRARY")
      _korvex_import_archive(${target})
    endif()
  endforeach()
  _korvex_import_archive(farmhash::farmhash)
  # pkg-config lists CBC's libraries by path; their own dependencies
  # (LAPACK, BLAS, zlib, bzip2, libm) are on the same list and stay shared.
  get_target_property(_korvex_cbc PkgConfig::CBC INTERFACE_LINK_LIBRARIES)
  set(_korvex_cbc_static "")
  foreach(library IN LISTS _korvex_cbc)
    set(archive "")
    if(library MATCHES "/lib(Cbc|CbcSolver|Cgl|Clp|ClpSolver|Osi|OsiClp|CoinUtils)\\.so$")
      _korvex_archive_of("${library}" archive)
    endif()
    if(archive)
      list(APPEND _korvex_cbc_static "${archive}")
    else()
      list(APPEND _korvex_cbc_static "${library}")
    endif()
  endforeach()
  set_target_properties(PkgConfig::CBC PROPERTIES
    INTERFACE_LINK_LIBRARIES "${_korvex_cbc_static}")
endif()
