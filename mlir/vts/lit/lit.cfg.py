# The lit suite of the graph flatbuffer passes. CMake writes lit.site.cfg.py in the
# build folder with the tool folders, then loads this file.
import os

import lit.formats

config.name = "vts"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".mlir"]
config.excludes = ["lit.cfg.py", "lit.site.cfg.py"]
config.test_source_root = os.path.dirname(__file__)
config.environment["PATH"] = os.pathsep.join(
    [config.korvex_tools_dir, config.llvm_tools_dir,
     config.environment.get("PATH", "")])
