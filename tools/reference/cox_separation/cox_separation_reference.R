# Reference for a Cox fit whose first covariate separates the data: every
# subject with x1 = 0 is censored, so the log partial likelihood keeps rising
# as beta1 grows and the estimate is infinite. Records, for both ways of
# handling ties, R's coefficients and the warnings coxph gives (it names the
# variable whose coefficient may be infinite), and the same for a fit of the
# same subjects without separation (x1 drawn afresh), where coxph is silent;
# and seven subjects with three covariates, two events, both with x1 = 0
# ("small": only beta1 may be infinite; the other two settle slowly).
# Writes cox_separation_reference.json beside this script. Run from the
# repository root:
#   Rscript tools/reference/cox_separation/cox_separation_reference.R
suppressPackageStartupMessages(library(survival))
set.seed(11)
n <- 40
x1 <- rep(c(0, 1), each = n / 2)
x2 <- round(rnorm(n), 3)
time <- round(rexp(n, exp(0.4 * x2)), 3) + 0.01
status <- ifelse(x1 == 1, as.integer(runif(n) > 0.2), 0L)
x1_mixed <- rbinom(n, 1, 0.5)
status_mixed <- as.integer(runif(n) > 0.2)
# three tied events, so that the two methods differ
time[c(22, 23)] <- time[21]
status[21:23] <- 1L
status_mixed[21:23] <- 1L

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
str_list <- function(x) paste0("[", paste(sprintf("\"%s\"", gsub("\"", "'", x)), collapse = ","), "]")
fit_with_warnings <- function(formula, ties) {
  warnings <- character(0)
  f <- withCallingHandlers(coxph(formula, ties = ties),
                           warning = function(w) {
                             warnings <<- c(warnings, conditionMessage(w))
                             invokeRestart("muffleWarning")
                           })
  sprintf("{\"coef\":%s,\"se\":%s,\"warnings\":%s}", num(coef(f)), num(sqrt(diag(vcov(f)))),
          if (length(warnings)) str_list(warnings) else "[]")
}
small_time <- c(1.771, 0.102, 0.985, 1.096, 0.492, 0.136, 1.048)
small_status <- c(0L, 0L, 0L, 0L, 0L, 1L, 1L)
small_x <- cbind(c(0, 1, 1, 0, 0, 0, 0), c(-1.34, -0.11, 0.58, 0.45, -1.19, 1.97, -1.08),
                 c(0.19, 1.09, 0.08, 1.47, 2.71, 1.12, 0.99))
out <- c(sprintf("\"survival\":\"%s\"", packageVersion("survival")),
         sprintf("\"times\":%s", num(time)), sprintf("\"x1\":%s", num(x1)), sprintf("\"x2\":%s", num(x2)),
         sprintf("\"events\":%s", num(status)), sprintf("\"x1_mixed\":%s", num(x1_mixed)),
         sprintf("\"events_mixed\":%s", num(status_mixed)))
for (ties in c("efron", "breslow")) {
  out <- c(out, sprintf("\"%s\":%s", ties, fit_with_warnings(Surv(time, status) ~ x1 + x2, ties)),
           sprintf("\"%s_mixed\":%s", ties, fit_with_warnings(Surv(time, status_mixed) ~ x1_mixed + x2, ties)))
}
out <- c(out, sprintf("\"small\":{\"times\":%s,\"events\":%s,\"x\":[%s],\"efron\":%s}", num(small_time),
                      num(small_status), paste(apply(small_x, 1, num), collapse = ","),
                      fit_with_warnings(Surv(small_time, small_status) ~ small_x, "efron")))
writeLines(paste0("{", paste(out, collapse = ","), "}"),
           "tools/reference/cox_separation/cox_separation_reference.json")
