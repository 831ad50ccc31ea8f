// Reads each case of a document table with serde_yaml and prints one line per
// case: "<name>\tok\t<dump>" or "<name>\terr\t<message>".
//
// Table format: a line "=== <name> <Record>" starts a case; the lines up to the
// next such line are its document.

use serde::Deserialize;
use std::fmt::Debug;
use std::path::PathBuf;

#[derive(Deserialize)]
struct RunConfig {
    histfactory_xml: PathBuf,
    out_dir: PathBuf,
    #[serde(default)]
    overwrite: bool,
    #[serde(default = "one")]
    threads: usize,
    #[serde(default)]
    deterministic: bool,
    #[serde(default)]
    include_covariance: bool,
    #[serde(default)]
    skip_uncertainty: bool,
    #[serde(default = "prefix_1")]
    uncertainty_grouping: String,
    #[serde(default)]
    render: bool,
    #[serde(default)]
    pdf: Option<PathBuf>,
    #[serde(default)]
    svg_dir: Option<PathBuf>,
    #[serde(default)]
    python: Option<PathBuf>,
    #[serde(default = "internal")]
    label_status: String,
    #[serde(default)]
    sqrt_s_tev: Option<f64>,
    #[serde(default = "yes")]
    show_mc_band: bool,
    #[serde(default = "yes")]
    show_stat_band: bool,
    #[serde(default = "hatch")]
    band_hatch: String,
    #[serde(default = "palette")]
    palette: String,
}

fn one() -> usize {
    1
}
fn prefix_1() -> String {
    "prefix_1".into()
}
fn internal() -> String {
    "Internal".into()
}
fn yes() -> bool {
    true
}
fn hatch() -> String {
    "////".into()
}
fn palette() -> String {
    "hep2026".into()
}
fn months() -> String {
    "months".into()
}

#[derive(Deserialize)]
struct ChurnMappingConfig {
    #[serde(default)]
    time_col: Option<String>,
    event_col: String,
    #[serde(default)]
    group_col: Option<String>,
    #[serde(default)]
    treated_col: Option<String>,
    #[serde(default)]
    covariate_cols: Vec<String>,
    #[serde(default)]
    user_id_col: Option<String>,
    #[serde(default)]
    signup_ts_col: Option<String>,
    #[serde(default)]
    churn_ts_col: Option<String>,
    #[serde(default)]
    observation_end: Option<f64>,
    #[serde(default = "months")]
    time_unit: String,
}

#[derive(Deserialize, Debug)]
#[serde(rename_all = "lowercase")]
enum TrexYamlSampleKind {
    Data,
    Mc,
}

#[derive(Deserialize, Debug)]
#[serde(rename_all = "lowercase")]
enum TrexYamlSystematicType {
    Norm,
    Weight,
    Tree,
}

#[derive(Deserialize)]
struct TrexYamlRegion {
    name: String,
    variable: String,
    binning_edges: Vec<f64>,
    #[serde(default)]
    selection: Option<String>,
    #[serde(default)]
    data_file: Option<PathBuf>,
    #[serde(default)]
    data_tree_name: Option<String>,
}

#[derive(Deserialize)]
struct TrexYamlNormSys {
    name: String,
    lo: f64,
    hi: f64,
}

#[derive(Deserialize)]
struct TrexYamlSample {
    name: String,
    kind: TrexYamlSampleKind,
    file: PathBuf,
    #[serde(default)]
    tree_name: Option<String>,
    #[serde(default)]
    weight: Option<String>,
    #[serde(default)]
    regions: Option<Vec<String>>,
    #[serde(default)]
    norm_factors: Vec<String>,
    #[serde(default)]
    norm_sys: Vec<TrexYamlNormSys>,
    #[serde(default)]
    stat_error: bool,
}

#[derive(Deserialize)]
struct TrexYamlSystematic {
    name: String,
    #[serde(rename = "type")]
    kind: TrexYamlSystematicType,
    samples: Vec<String>,
    #[serde(default)]
    regions: Option<Vec<String>>,
    #[serde(default)]
    lo: Option<f64>,
    #[serde(default)]
    hi: Option<f64>,
    #[serde(default)]
    weight_up: Option<String>,
    #[serde(default)]
    weight_down: Option<String>,
    #[serde(default)]
    file_up: Option<PathBuf>,
    #[serde(default)]
    file_down: Option<PathBuf>,
    #[serde(default)]
    tree_name: Option<String>,
}

#[derive(Deserialize)]
struct TrexConfigYamlInputs {
    read_from: String,
    #[serde(default)]
    base_dir: Option<PathBuf>,
    #[serde(default)]
    histo_path: Option<PathBuf>,
    #[serde(default)]
    combination_xml: Option<PathBuf>,
    #[serde(default)]
    tree_name: Option<String>,
    #[serde(default)]
    measurement: Option<String>,
    #[serde(default)]
    poi: Option<String>,
    #[serde(default)]
    regions: Vec<TrexYamlRegion>,
    #[serde(default)]
    samples: Vec<TrexYamlSample>,
    #[serde(default)]
    systematics: Vec<TrexYamlSystematic>,
}

// The dump: "key=value" joined by ";"; texts as they are, numbers in the
// debug form, none as "-", lists in brackets joined by ",".
fn opt<T: Debug>(v: &Option<T>) -> String {
    match v {
        None => "-".into(),
        Some(x) => text(x),
    }
}

fn text<T: Debug>(v: &T) -> String {
    let s = format!("{:?}", v);
    // Strings and paths print quoted in the debug form; the dump wants them bare.
    if s.starts_with('"') && s.ends_with('"') && s.len() >= 2 {
        s[1..s.len() - 1].to_string()
    } else {
        s
    }
}

fn list<T: Debug>(v: &[T]) -> String {
    format!("[{}]", v.iter().map(text).collect::<Vec<_>>().join(","))
}

fn dump_run_config(c: &RunConfig) -> String {
    vec![
        format!("histfactory_xml={}", text(&c.histfactory_xml)),
        format!("out_dir={}", text(&c.out_dir)),
        format!("overwrite={}", c.overwrite),
        format!("threads={}", c.threads),
        format!("deterministic={}", c.deterministic),
        format!("include_covariance={}", c.include_covariance),
        format!("skip_uncertainty={}", c.skip_uncertainty),
        format!("uncertainty_grouping={}", c.uncertainty_grouping),
        format!("render={}", c.render),
        format!("pdf={}", opt(&c.pdf)),
        format!("svg_dir={}", opt(&c.svg_dir)),
        format!("python={}", opt(&c.python)),
        format!("label_status={}", c.label_status),
        format!("sqrt_s_tev={}", opt(&c.sqrt_s_tev)),
        format!("show_mc_band={}", c.show_mc_band),
        format!("show_stat_band={}", c.show_stat_band),
        format!("band_hatch={}", c.band_hatch),
        format!("palette={}", c.palette),
    ]
    .join(";")
}

fn dump_churn(m: &ChurnMappingConfig) -> String {
    vec![
        format!("time_col={}", opt(&m.time_col)),
        format!("event_col={}", m.event_col),
        format!("group_col={}", opt(&m.group_col)),
        format!("treated_col={}", opt(&m.treated_col)),
        format!("covariate_cols={}", list(&m.covariate_cols)),
        format!("user_id_col={}", opt(&m.user_id_col)),
        format!("signup_ts_col={}", opt(&m.signup_ts_col)),
        format!("churn_ts_col={}", opt(&m.churn_ts_col)),
        format!("observation_end={}", opt(&m.observation_end)),
        format!("time_unit={}", m.time_unit),
    ]
    .join(";")
}

fn dump_trex(t: &TrexConfigYamlInputs) -> String {
    let mut parts = vec![
        format!("read_from={}", t.read_from),
        format!("base_dir={}", opt(&t.base_dir)),
        format!("histo_path={}", opt(&t.histo_path)),
        format!("combination_xml={}", opt(&t.combination_xml)),
        format!("tree_name={}", opt(&t.tree_name)),
        format!("measurement={}", opt(&t.measurement)),
        format!("poi={}", opt(&t.poi)),
    ];
    for r in &t.regions {
        parts.push(format!(
            "region={}:{}:{}:{}:{}:{}",
            r.name,
            r.variable,
            list(&r.binning_edges),
            opt(&r.selection),
            opt(&r.data_file),
            opt(&r.data_tree_name)
        ));
    }
    for s in &t.samples {
        let norm_sys: Vec<String> =
            s.norm_sys.iter().map(|n| format!("{}/{:?}/{:?}", n.name, n.lo, n.hi)).collect();
        parts.push(format!(
            "sample={}:{}:{}:{}:{}:{}:{}:[{}]:{}",
            s.name,
            text(&s.kind).to_lowercase(),
            text(&s.file),
            opt(&s.tree_name),
            opt(&s.weight),
            s.regions.as_ref().map_or("-".to_string(), |r| list(r)),
            list(&s.norm_factors),
            norm_sys.join(","),
            s.stat_error
        ));
    }
    for s in &t.systematics {
        parts.push(format!(
            "systematic={}:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}",
            s.name,
            text(&s.kind).to_lowercase(),
            list(&s.samples),
            s.regions.as_ref().map_or("-".to_string(), |r| list(r)),
            opt(&s.lo),
            opt(&s.hi),
            opt(&s.weight_up),
            opt(&s.weight_down),
            opt(&s.file_up),
            opt(&s.file_down),
            opt(&s.tree_name)
        ));
    }
    parts.join(";")
}

fn outcome<T: for<'de> Deserialize<'de>>(text: &str, dump: fn(&T) -> String) -> String {
    match serde_yaml::from_str::<T>(text) {
        Ok(v) => format!("ok\t{}", dump(&v)),
        Err(e) => format!("err\t{}", e),
    }
}

fn main() {
    let path = std::env::args().nth(1).expect("usage: yaml-crosscheck <reference_documents.txt>");
    let table = std::fs::read_to_string(&path).expect("cannot read the document table");
    let mut cases: Vec<(String, String, String)> = Vec::new();
    for line in table.split_inclusive('\n') {
        if let Some(header) = line.strip_prefix("=== ") {
            let mut words = header.split_whitespace();
            let name = words.next().expect("case name").to_string();
            let record = words.next().expect("record name").to_string();
            cases.push((name, record, String::new()));
        } else if let Some(case) = cases.last_mut() {
            case.2.push_str(line);
        }
    }
    for (name, record, text) in &cases {
        let result = match record.as_str() {
            "RunConfig" => outcome::<RunConfig>(text, dump_run_config),
            "ChurnMappingConfig" => outcome::<ChurnMappingConfig>(text, dump_churn),
            "TrexConfigYamlInputs" => outcome::<TrexConfigYamlInputs>(text, dump_trex),
            other => panic!("unknown record {}", other),
        };
        // Messages are one line; a line feed inside one would break the table.
        println!("{}\t{}", name, result.replace('\n', "\\n"));
    }
}
