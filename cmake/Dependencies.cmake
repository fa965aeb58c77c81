# Every third-party package, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(Eigen3 3.4 REQUIRED CONFIG)
find_package(glm REQUIRED CONFIG)
find_package(nlohmann_json 3.11 REQUIRED CONFIG)
find_package(TBB REQUIRED CONFIG)

# Open CASCADE: the config accepts only its exact version, so none is given.
find_package(OpenCASCADE REQUIRED CONFIG)
if(NOT TARGET occt)
  add_library(occt INTERFACE)
  # SYSTEM, or deprecation warnings flood the build.
  target_include_directories(occt SYSTEM INTERFACE ${OpenCASCADE_INCLUDE_DIR})
  target_link_libraries(occt INTERFACE TKSTEP TKXSBase TKBO TKBool TKPrim TKMesh TKOffset
    TKTopAlgo TKShHealing TKBRep TKG3d TKG2d TKGeomBase TKMath TKernel TBB::tbb)
endif()

find_package(CGAL 5.5 REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET polyclipping)
# PETSc.pc lacks the MPI include path: MPI::MPI_C supplies it.
pkg_check_modules(PETSC REQUIRED IMPORTED_TARGET PETSc)
find_package(MPI REQUIRED COMPONENTS C)

find_path(TETGEN_INCLUDE_DIR tetgen.h REQUIRED)
find_library(TETGEN_LIBRARY tet REQUIRED)
find_path(SUITESPARSE_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(CHOLMOD_LIBRARY cholmod REQUIRED)
find_library(UMFPACK_LIBRARY umfpack REQUIRED)

find_package(wxWidgets 3.2 REQUIRED COMPONENTS gl core base)
if(NOT TARGET wxgui)
  # Only GUI libraries link this; headless ones never see wxWidgets or GL.
  add_library(wxgui INTERFACE)
  target_include_directories(wxgui SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(wxgui INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(wxgui INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(wxgui INTERFACE ${wxWidgets_LIBRARIES} PkgConfig::EPOXY)
endif()

if(PLENVOX_BUILD_TESTS)
  find_package(GTest 1.12 REQUIRED CONFIG)
endif()
if(PLENVOX_BUILD_BENCH)
  find_package(benchmark REQUIRED CONFIG)
endif()
