// RUN: rm -rf %t && mkdir -p %t
// RUN: vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-translate{output-file-name=%t/g.vts chip=lit_chip_name})" -o /dev/null
// The chip option reaches the model.
// RUN: grep -q lit_chip_name %t/g.vts
// RUN: vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-import{input-file-name=%t/g.vts})" | FileCheck %s --check-prefix=UNCHANGED
// RUN: printf 'XXXX' | dd of=%t/g.vts bs=1 seek=4 conv=notrunc 2>/dev/null
// RUN: vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-import{input-file-name=%t/g.vts})" -o /dev/null

// Without a file name the module is only translated.
// RUN: cd %t && vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-translate)" -o /dev/null 2>&1 | count 0

// A path that cannot be written fails the run.
// RUN: not vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-translate{output-file-name=%t/absent/g.vts})" -o /dev/null 2>&1 | FileCheck %s --check-prefix=SAVE
// RUN: test ! -e %t/absent

// RUN: not vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-import)" 2>&1 | FileCheck %s --check-prefix=NO-INPUT
// RUN: not vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-import{input-file-name=%t/none.vts})" 2>&1 | FileCheck %s --check-prefix=MISSING
// RUN: printf 'VTS0' > %t/short.vts
// RUN: not vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-import{input-file-name=%t/short.vts})" 2>&1 | FileCheck %s --check-prefix=INVALID
// RUN: printf '\377\377\377\377VTS0garbage' > %t/junk.vts
// RUN: not vtl-opt %s --pass-pipeline="builtin.module(vtg-fbs-import{input-file-name=%t/junk.vts})" 2>&1 | FileCheck %s --check-prefix=INVALID

// UNCHANGED: func.func @main
// UNCHANGED-NEXT: "vtg.add"
// SAVE: error: VTG save to {{.*}}absent/g.vts failed with {{[A-Z_]+}}: Error opening file for writing
// NO-INPUT: error: 'builtin.module' op Flatbuffer input not specified.
// MISSING: error: 'builtin.module' op VTG import failed NOT_FOUND: Error opening file for reading: {{.*}}none.vts
// INVALID: error: 'builtin.module' op VTG import failed INVALID_ARGUMENT: Graph verification failed.
#caller = #vtg.buffer_meta<{type = "CALLER_SPECIFIED"}>
func.func @main(%a: memref<4xf32> {vtg.buffer_meta = #caller}, %o: memref<4xf32> {vtg.buffer_meta = #caller, vtg.is_output}) {
  "vtg.add"(%a, %a, %o) : (memref<4xf32>, memref<4xf32>, memref<4xf32>) -> ()
  return
}
