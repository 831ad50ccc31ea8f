#!/usr/bin/Rscript
# Fits the seeded GARCH(1,1) series written by volatility_reference.py with
# fGarch (Debian r-cran-fgarch): garchFit(~garch(1,1), include.mean = TRUE,
# cond.dist = "norm"). Writes garch_fgarch.json beside this script: the
# estimates, their standard errors and fGarch's log-likelihood. fGarch starts
# its variance recursion differently, so the estimates are a loose check.
#
# Run from the repository root:  Rscript tools/reference/timeseries/garch_reference.R
suppressMessages(library(fGarch))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
r <- read.csv(file.path(here, "garch_returns.csv"))$r
fit <- garchFit(~ garch(1, 1), data = r, include.mean = TRUE, cond.dist = "norm", trace = FALSE)
coef <- fit@fit$coef
se <- fit@fit$se.coef
num <- function(x) sprintf("%.17g", x)
json <- paste0(
  "{\"generator\":\"tools/reference/timeseries/garch_reference.R\",",
  "\"fGarch\":\"", as.character(packageVersion("fGarch")), "\",",
  "\"n\":", length(r), ",",
  "\"mu\":", num(coef[["mu"]]), ",\"omega\":", num(coef[["omega"]]), ",",
  "\"alpha\":", num(coef[["alpha1"]]), ",\"beta\":", num(coef[["beta1"]]), ",",
  "\"se\":{\"mu\":", num(se[["mu"]]), ",\"omega\":", num(se[["omega"]]), ",",
  "\"alpha\":", num(se[["alpha1"]]), ",\"beta\":", num(se[["beta1"]]), "},",
  "\"log_likelihood\":", num(-fit@fit$llh), "}\n")
cat(json, file = file.path(here, "garch_fgarch.json"))
