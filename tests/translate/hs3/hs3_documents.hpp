// Small HS3 documents for the tests: the seven required lists, each given
// as JSON text (empty lists by default), and a binned channel builder.
#pragma once

#include <string>

namespace qx::translate::hs3::testing {

struct DocumentParts {
  std::string distributions = "[]";
  std::string data = "[]";
  std::string domains = "[]";
  std::string parameter_points = "[]";
  std::string analyses = "[]";
  std::string likelihoods = "[]";
  std::string metadata = R"({"hs3_version":"0.2"})";
};

inline std::string document(const DocumentParts& p) {
  return R"({"distributions":)" + p.distributions + R"(,"data":)" + p.data + R"(,"domains":)" + p.domains +
         R"(,"parameter_points":)" + p.parameter_points + R"(,"analyses":)" + p.analyses + R"(,"likelihoods":)" +
         p.likelihoods + R"(,"metadata":)" + p.metadata + "}";
}

// A document whose only distribution list is `distributions`.
inline std::string with_distributions(const std::string& distributions) {
  DocumentParts p;
  p.distributions = distributions;
  return document(p);
}

// A "histfactory_dist" named `name` with the given samples (JSON array text).
inline std::string channel(const std::string& name, const std::string& samples) {
  return R"({"name":")" + name + R"(","type":"histfactory_dist","axes":[{"name":"x"}],"samples":)" + samples + "}";
}

// A sample with nominal `contents` (array text), optional extra data members
// (such as `,"errors":[1,2]`) and modifiers (array text).
inline std::string sample(const std::string& name, const std::string& contents, const std::string& modifiers,
                          const std::string& extra_data = "") {
  return R"({"name":")" + name + R"(","data":{"contents":)" + contents + extra_data + R"(},"modifiers":)" + modifiers +
         "}";
}

// One analysis "ana" over likelihood "lh" of the given distribution and data
// names (array text), with the given parameters of interest and domains.
inline DocumentParts analysis_parts(const std::string& distributions, const std::string& dist_names,
                                    const std::string& data, const std::string& data_names,
                                    const std::string& pois = R"(["mu"])", const std::string& domains = "[]",
                                    const std::string& domain_names = "[]") {
  DocumentParts p;
  p.distributions = distributions;
  p.data = data;
  p.domains = domains;
  p.parameter_points = R"([{"name":"default_values","parameters":[]}])";
  p.analyses =
      R"([{"name":"ana","likelihood":"lh","parameters_of_interest":)" + pois + R"(,"domains":)" + domain_names + "}]";
  p.likelihoods = R"([{"name":"lh","distributions":)" + dist_names + R"(,"data":)" + data_names + "}]";
  return p;
}

// A binned data entry.
inline std::string data_entry(const std::string& name, const std::string& contents) {
  return R"({"name":")" + name + R"(","type":"binned","contents":)" + contents + "}";
}

}  // namespace qx::translate::hs3::testing
