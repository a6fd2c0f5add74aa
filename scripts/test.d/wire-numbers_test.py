#!/usr/bin/env python3
"""Cases of the wire-number check (wire-numbers.py): small source trees,
each file with the findings it must give, and files that must give none.
Usage: wire-numbers_test.py"""

import importlib.util
import os
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_INFO = importlib.util.spec_from_file_location("wire_numbers", os.path.join(HERE, "wire-numbers.py"))
wire_numbers = importlib.util.module_from_spec(MODULE_INFO)
MODULE_INFO.loader.exec_module(wire_numbers)

WIRE_HEADER = """
    #pragma once
    #include <cstdint>
    namespace area
    {
    namespace AreaWire
    {
    constexpr std::uint8_t TypeJob = 7;
    constexpr std::uint8_t ParamJobId = 3;
    constexpr std::uint32_t JobDestination = 18;
    // A wire header may name its numbers in an enum and copy another's name.
    enum Function : std::uint32_t
    {
        FnStart = 1,
        FnStop = 2,
    };
    constexpr std::uint8_t TypeJobAgain = TypeJob;
    constexpr std::uint8_t TypeOther9 = 9; // no meaning to this program
    constexpr std::uint8_t ParamCapabilities1 = 40;
    } // namespace AreaWire
    } // namespace area
"""

# File (below ipc/area/) -> the beginnings of the findings it must give, in
# order.
FAULTS = {
    "ChannelFunctions.h": ("""
        namespace area {
        class Channel {
            enum Function : std::uint32_t { FnOpen = 1, FnClose = 2 };
        };
        }
    """, ["enum Function of wire numbers"]),
    "ParamIds.h": ("""
        enum LocalParamId : std::uint8_t { LocalParamHeader = 238, LocalParamMask = 253 };
    """, ["enum LocalParamId of wire numbers"]),
    "Destinations.h": ("""
        enum Providers : std::uint32_t { ProviderDestination_Buddy = 18 };
    """, ["enum Providers of wire numbers"]),
    "MemberAlias.h": ("""
        #include "ipc/area/AreaWire.h"
        struct Handler { static constexpr std::uint8_t JobType = area::AreaWire::TypeJob; };
    """, ["JobType is a local alias of the wire name area::AreaWire::TypeJob"]),
    "FileAlias.cpp": ("""
        namespace {
        constexpr std::uint8_t ParamId{AreaWire::ParamJobId};
        }
    """, ["ParamId is a local alias of the wire name AreaWire::ParamJobId"]),
    "LocalAlias.cpp": ("""
        void Send() { const auto destination = AreaWire::JobDestination; Go(destination); }
    """, ["destination is a local alias of the wire name AreaWire::JobDestination"]),
    "EnumAlias.cpp": ("""
        enum Param : std::uint8_t { LocalJobId = AreaWire::ParamJobId, LocalType = AreaWire::TypeJob };
    """, ["LocalJobId is a local alias of the wire name AreaWire::ParamJobId",
          "LocalType is a local alias of the wire name AreaWire::TypeJob"]),
    "UsingDeclaration.cpp": ("""
        using area::AreaWire::ParamJobId;
        void Read(const qxhelper::BCommand& c) { c.GetParamValue<int>(ParamJobId); }
    """, ["using-declaration of the wire name area::AreaWire::ParamJobId"]),
    "EnumeratorAsId.cpp": ("""
        enum Local { Kind = 5 };
        void Write(qxhelper::BCommand& c) { c.AddParamValue(Kind, 1u); }
    """, ["AddParamValue with Kind, an enumerator of ipc/area/EnumeratorAsId.cpp"]),
    "EnumeratorAsCase.cpp": ("""
        enum Local2 { Other = 9 };
        void On(const qxhelper::BCommand& c) { switch (c.GetCommandType()) { case Other: break; } }
    """, ["a case in a switch over c.GetCommandType(): Other, an enumerator"]),
    "NumberNamesWire.h": ("""
        namespace AreaWire {
        constexpr std::uint8_t ParamValue12 = 12;
        // A comment above is not beside the number.
        enum Kinds : std::uint8_t { Control_Thing53 = 53, Control_Known = 54 };
        }
    """, ["ParamValue12 is named by its number", "Control_Thing53 is named by its number"]),
    "BareNumbers.cpp": ("""
        void Write(qxhelper::BCommand& c) {
            c.AddParamValue(5, 1u);
            if (c.GetCommandType() == 12) return;
        }
        constexpr std::uint8_t ParamLocal = 4;
    """, ["AddParamValue with the bare number 5", "GetCommandType() == 12 compares with the bare number 12",
          "local wire constant ParamLocal = 4"]),
}

ERROR_HEADER = """
    #pragma once
    namespace area
    {
    namespace AreaErrors
    {
    enum class Backend : std::int32_t { None = 0, NoAnswer = 2 };
    enum class Master : std::int32_t { Refused = 40, Code24 = 24, // no meaning to this program
    };
    } // namespace AreaErrors
    } // namespace area
"""

# The same, below account/area/, a folder whose error ids are named.
ERROR_FAULTS = {
    "BareErrorIds.cpp": ("""
        ErrorCode Gone() { return ErrorCode(7, ErrorCode::CategoryBackend); }
        void Fail(Callback& c) { c.OnError(qxguibackend::ErrorCode(2, 1, L"late")); ErrorCode named(3); }
    """, ["an ErrorCode's id is the bare number 7", "an ErrorCode's id is the bare number 2",
          "an ErrorCode's category is the bare number 1", "an ErrorCode's id is the bare number 3"]),
    "ComparedErrorIds.cpp": ("""
        constexpr std::int32_t kWrong = 87;
        bool Wrong(const ErrorCode& e) { return e.GetId() == kWrong || e.GetId() != 0; }
        bool Master(const ErrorCode& e) { return e.GetCategory() == 2; }
    """, ["an error's id compares with kWrong, a number of this file", "an error's id compares with the bare number 0",
          "an error's category compares with the bare number 2"]),
    "SwitchedErrorIds.cpp": ("""
        enum Codes { CodeRefused = 40 };
        void On(const ErrorCode& e) { switch (e.GetId()) { case CodeRefused: case 87: break; } }
    """, ["a case in a switch over e.GetId(): CodeRefused, a number of this file",
          "a case in a switch over e.GetId(): the bare number 87"]),
    "NumberNamesErrors.h": ("""
        namespace AreaErrors { enum class Master : std::int32_t { Code60 = 60, }; }
    """, ["Code60 is named by its number"]),
}

ERROR_CLEAN = {
    "UsesErrors.cpp": """
        #include "account/area/AreaErrors.h"
        ErrorCode Late() { return AreaErrors::Make(AreaErrors::Backend::NoAnswer); }
        bool Refused(const ErrorCode& e) { return AreaErrors::Is(e, AreaErrors::Master::Refused); }
        void On(const ErrorCode& e, int step) {
            switch (static_cast<AreaErrors::Master>(e.GetId())) { case AreaErrors::Master::Refused: break; }
            switch (step) { case 3: break; }
            ErrorCode copy(e);
        }
    """,
}

CLEAN = {
    "Uses.cpp": """
        #include "ipc/area/AreaWire.h"
        namespace Wire = area::AreaWire;
        using namespace area;
        enum Mode { ModeRead = 0, ModeWrite = 1 };
        enum Value { Success = 0, InvalidParameters = 2 };
        void Send(qxhelper::BCommand& c, std::uint8_t type = Wire::TypeJob) {
            c.AddParamValue(Wire::ParamJobId, 1u);
            c.SetCommandType(Wire::TypeJob);
            std::uint8_t kept = 0;
            kept = Wire::TypeJob;
            switch (c.GetCommandType()) { case Wire::TypeJob: break; }
            if (c.GetCommandType() == Wire::TypeJob) return;
            Start(Wire::FnStart, ModeRead);
        }
    """,
}


class WireNumbersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        area = os.path.join(cls.folder.name, "ipc", "area")
        os.makedirs(area)
        files = {"AreaWire.h": WIRE_HEADER}
        files.update({name: source for name, (source, _) in FAULTS.items()})
        files.update(CLEAN)
        # Outside the folders whose error ids are named, numbers as ids are
        # not (yet) a fault.
        files.update({"Other" + name: source for name, (source, _) in ERROR_FAULTS.items() if name.endswith(".cpp")})
        errors = os.path.join(cls.folder.name, "account", "area")
        os.makedirs(errors)
        error_files = {"AreaErrors.h": ERROR_HEADER}
        error_files.update({name: source for name, (source, _) in ERROR_FAULTS.items()})
        error_files.update(ERROR_CLEAN)
        for folder, contents in ((area, files), (errors, error_files)):
            for name, source in contents.items():
                with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
                    out.write(textwrap.dedent(source))
        cls.sources = wire_numbers.Sources(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def findings(self, name, folder="ipc"):
        path = os.path.normpath(os.path.join(folder, "area", name))
        return [entry.split(": ", 1)[1] for entry in wire_numbers.findings(self.sources, path)]

    def test_faults(self):
        for folder, faults in (("ipc", FAULTS), ("account", ERROR_FAULTS)):
            for name, (_, expected) in faults.items():
                with self.subTest(name):
                    found = self.findings(name, folder)
                    self.assertEqual(len(found), len(expected), found)
                    for entry, beginning in zip(found, expected):
                        self.assertTrue(entry.startswith(beginning), f"{entry!r} does not begin {beginning!r}")

    def test_clean(self):
        for name in ["AreaWire.h"] + list(CLEAN) + ["Other" + name for name in ERROR_FAULTS if name.endswith(".cpp")]:
            with self.subTest(name):
                self.assertEqual(self.findings(name), [])
        for name in ["AreaErrors.h"] + list(ERROR_CLEAN):
            with self.subTest(name):
                self.assertEqual(self.findings(name, "account"), [])

    def test_check_names_every_faulty_file(self):
        problems = wire_numbers.check(self.folder.name)
        headers = {line.split(":")[0] for line in problems if not line.startswith(" ")}
        self.assertEqual(headers, {os.path.join("ipc", "area", name) for name in FAULTS} |
                         {os.path.join("account", "area", name) for name in ERROR_FAULTS})


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=1))
