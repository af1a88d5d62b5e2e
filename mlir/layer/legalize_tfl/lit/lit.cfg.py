# The lit suite of vtl-legalize-tfl. CMake writes lit.site.cfg.py in the
# build folder with the tool folders, then loads this file.
import os

import lit.formats

config.name = "vtl-legalize-tfl"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".mlir"]
config.excludes = ["lit.cfg.py", "lit.site.cfg.py"]
config.test_source_root = os.path.dirname(__file__)
config.environment["PATH"] = os.pathsep.join(
    [config.korvex_tools_dir, config.llvm_tools_dir,
     config.environment.get("PATH", "")])

# The real models beside the checkout; tests that read them need the
# feature and are skipped without the folder.
_root = os.path.abspath(
    os.path.join(config.test_source_root, "..", "..", "..", ".."))
_models = os.path.join(os.path.dirname(_root), "shared", "models")
if os.path.isdir(_models):
    config.available_features.add("shared-models")
    config.substitutions.append(("%models", _models))
else:
    lit_config.note("%s is absent: the legalize-tfl suite's shared-model "
                    "tests are skipped" % _models)
