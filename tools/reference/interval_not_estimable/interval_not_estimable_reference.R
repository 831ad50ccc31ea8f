# Reference for interval-censored fits whose maximum-likelihood estimate does
# not exist: six observations all right-censored (no failure seen: the rate
# goes to 0), the same six all left-censored (every failure before its time:
# the rate goes to infinity), and a single exact observation (a Weibull or
# log-normal fit needs a spread: the shape goes to infinity, sigma to 0).
# For each case and distribution, survreg's intercept and scale: R gives NA
# for the intercept wherever the estimate does not exist, and a finite value
# for the one case that has one (the exponential rate of a single exact
# time, 1 / 2). Also a well-posed fit of the same times with two failures,
# at time scales 1, 1e3 and 1e6 (intercepts shift by log(scale), the
# log-likelihood by -(failures) log(scale)).
# Writes interval_not_estimable_reference.json beside this script. Run from
# the repository root:
#   Rscript tools/reference/interval_not_estimable/interval_not_estimable_reference.R
suppressPackageStartupMessages(library(survival))
t <- c(1.2, 3.4, 2.2, 5.1, 0.7, 4.4)
num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
obj <- function(...) {
  kv <- list(...)
  paste0("{", paste(sprintf("\"%s\":%s", names(kv), unlist(kv)), collapse = ","), "}")
}
fit <- function(s, d) {
  f <- survreg(s ~ 1, dist = d)
  obj(intercept = num(unname(coef(f))), scale = num(f$scale), loglik = num(f$loglik[2]))
}
cases <- list(right = Surv(t, rep(0, 6)), left = Surv(rep(NA_real_, 6), t, type = "interval2"),
              single = Surv(2.0, 1))
out <- c(sprintf("\"survival\":\"%s\"", packageVersion("survival")), sprintf("\"times\":%s", num(t)))
for (name in names(cases)) {
  per <- sapply(c("exponential", "weibull", "lognormal"), function(d) sprintf("\"%s\":%s", d, fit(cases[[name]], d)))
  out <- c(out, sprintf("\"%s\":{%s}", name, paste(per, collapse = ",")))
}
status <- c(1, 0, 0, 1, 0, 0)
for (s in c(1, 1e3, 1e6)) {
  per <- sapply(c("exponential", "weibull", "lognormal"),
                function(d) sprintf("\"%s\":%s", d, fit(Surv(t * s, status), d)))
  out <- c(out, sprintf("\"mixed_%s\":{%s}", format(s, scientific = TRUE), paste(per, collapse = ",")))
}
writeLines(paste0("{", paste(out, collapse = ","), "}"),
           "tools/reference/interval_not_estimable/interval_not_estimable_reference.json")
