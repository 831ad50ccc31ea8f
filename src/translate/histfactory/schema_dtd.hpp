// The document type definition written beside a HistFactory export
// ("HistFactorySchema.dtd"): the elements and attributes of the combination
// and channel documents that the importer reads and the exporter writes.
#pragma once

#include <string_view>

namespace qx::translate::histfactory {

// Holds the grammar as one raw string whose DTD delimiter lets the quotes and parentheses of the
// declarations stand unescaped; the text ends at the first parenthesis followed by that delimiter
// and a quote. A comma list fixes the order of children, while Sample takes its systematics in any
// order and number. Since CDATA admits any text, value rules live in the readers of
// xml_documents.cpp: a NormFactor with Val 5, Low 0 and High 3 fits this grammar, yet
// parse_norm_factor refuses it. Those readers also refuse a second StatError in a sample, a second
// POI name and any Function.
inline constexpr std::string_view kHistFactorySchemaDtd = R"DTD(<!-- HistFactory combination and channel documents -->

<!-- The combination: channel documents and measurements -->
<!ELEMENT Combination (Function*, Input+, Measurement*)>
<!ATTLIST Combination
    OutputFilePrefix CDATA #REQUIRED
    Mode             CDATA #IMPLIED
>

<!ELEMENT Function EMPTY>
<!ATTLIST Function
    Name       CDATA #REQUIRED
    Expression CDATA #REQUIRED
    Dependents CDATA #REQUIRED
>

<!-- One channel document per Input -->
<!ELEMENT Input (#PCDATA)>

<!ELEMENT Measurement (POI, ParamSetting*, ConstraintTerm*)>
<!ATTLIST Measurement
    Name         CDATA #REQUIRED
    Lumi         CDATA #REQUIRED
    LumiRelErr   CDATA #REQUIRED
    BinLow       CDATA #IMPLIED
    BinHigh      CDATA #IMPLIED
    Mode         CDATA #IMPLIED
    ExportOnly   CDATA #IMPLIED
>

<!-- Parameters of interest, separated by blanks -->
<!ELEMENT POI (#PCDATA)>

<!-- Parameters set constant (Const="True") or to a value -->
<!ELEMENT ParamSetting (#PCDATA)>
<!ATTLIST ParamSetting
    Const CDATA #IMPLIED
    Val   CDATA #IMPLIED
>

<!-- Constraint of the named parameters: Gaussian, Gamma, LogNormal or Uniform -->
<!ELEMENT ConstraintTerm (#PCDATA)>
<!ATTLIST ConstraintTerm
    Type                CDATA #REQUIRED
    RelativeUncertainty CDATA #IMPLIED
>

<!-- A channel: its data and samples -->
<!ELEMENT Channel (Data*, StatErrorConfig?, Sample*)>
<!ATTLIST Channel
    Name      CDATA #REQUIRED
    InputFile CDATA #IMPLIED
    HistoPath CDATA #IMPLIED
    HistoName CDATA #IMPLIED
>

<!ELEMENT Data EMPTY>
<!ATTLIST Data
    InputFile CDATA #IMPLIED
    HistoPath CDATA #IMPLIED
    HistoName CDATA #REQUIRED
    Name      CDATA #IMPLIED
>

<!ELEMENT StatErrorConfig EMPTY>
<!ATTLIST StatErrorConfig
    RelErrorThreshold CDATA #IMPLIED
    ConstraintType    CDATA #IMPLIED
>

<!ELEMENT Sample (StatError | HistoSys | OverallSys | ShapeSys | NormFactor | ShapeFactor)*>
<!ATTLIST Sample
    Name              CDATA #REQUIRED
    InputFile         CDATA #IMPLIED
    HistoName         CDATA #REQUIRED
    HistoPath         CDATA #IMPLIED
    NormalizeByTheory CDATA #IMPLIED
>

<!-- Per-bin statistical uncertainty, relative to the nominal when HistoName is given -->
<!ELEMENT StatError EMPTY>
<!ATTLIST StatError
    Activate  CDATA #REQUIRED
    InputFile CDATA #IMPLIED
    HistoName CDATA #IMPLIED
    HistoPath CDATA #IMPLIED
>

<!-- Shape variations at +1 and -1 standard deviation -->
<!ELEMENT HistoSys EMPTY>
<!ATTLIST HistoSys
    Name          CDATA #REQUIRED
    InputFile     CDATA #IMPLIED
    HistoFileLow  CDATA #IMPLIED
    HistoPathLow  CDATA #IMPLIED
    HistoNameLow  CDATA #IMPLIED
    HistoFileHigh CDATA #IMPLIED
    HistoPathHigh CDATA #IMPLIED
    HistoNameHigh CDATA #IMPLIED
>

<!-- Normalisation variations at +1 and -1 standard deviation -->
<!ELEMENT OverallSys EMPTY>
<!ATTLIST OverallSys
    Name CDATA #REQUIRED
    High CDATA #REQUIRED
    Low  CDATA #REQUIRED
>

<!-- Per-bin uncertainty relative to the nominal, one parameter per bin -->
<!ELEMENT ShapeSys EMPTY>
<!ATTLIST ShapeSys
    Name           CDATA #REQUIRED
    InputFile      CDATA #IMPLIED
    HistoName      CDATA #REQUIRED
    HistoPath      CDATA #IMPLIED
    ConstraintType CDATA #IMPLIED
>

<!ELEMENT NormFactor EMPTY>
<!ATTLIST NormFactor
    Name  CDATA #REQUIRED
    Val   CDATA #REQUIRED
    High  CDATA #REQUIRED
    Low   CDATA #REQUIRED
    Const CDATA #IMPLIED
>

<!-- A free parameter per bin -->
<!ELEMENT ShapeFactor EMPTY>
<!ATTLIST ShapeFactor
    Name CDATA #REQUIRED
>
)DTD";

}  // namespace qx::translate::histfactory
