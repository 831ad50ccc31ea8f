# Reference for the cohort life table with censoring inside the periods:
# 600 customers in three cohorts, exponential churn times and censoring
# uniform on [0, 24] months, so that many customers leave the risk set in
# the middle of a period. Per cohort and overall, for the periods between the
# default boundaries 1, 2, 3, 6, 9, 12, 18, 24 (each (L, U]), the actuarial
# life table: at risk n (time > L), events d and censorings c inside the
# period, the rate 1 - d / (n - c/2) and its running product; and, for
# comparison, R's Kaplan-Meier curve (survfit) at the boundaries.
# Writes cohort_censoring_reference.json beside this script. Run from the
# repository root:
#   Rscript tools/reference/cohort_censoring/cohort_censoring_reference.R
suppressPackageStartupMessages(library(survival))
set.seed(7104)
n <- 600
cohort <- sample(c(0, 1, 2), n, replace = TRUE)
churn <- round(rexp(n, c(0.06, 0.09, 0.12)[cohort + 1]), 2) + 0.01
censor <- round(runif(n, 0, 24), 2) + 0.01
time <- pmin(churn, censor)
status <- as.integer(churn <= censor)
bounds <- c(1, 2, 3, 6, 9, 12, 18, 24)

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
obj <- function(...) {
  kv <- list(...)
  paste0("{", paste(sprintf("\"%s\":%s", names(kv), unlist(kv)), collapse = ","), "}")
}
table_of <- function(t, e) {
  lower <- c(0, head(bounds, -1))
  at_risk <- sapply(lower, function(L) sum(t > L))
  d <- mapply(function(L, U) sum(e == 1 & t > L & t <= U), lower, bounds)
  c <- mapply(function(L, U) sum(e == 0 & t > L & t <= U), lower, bounds)
  rate <- 1 - d / (at_risk - c / 2)
  f <- survfit(Surv(t, e) ~ 1)
  km <- summary(f, times = bounds, extend = TRUE)$surv
  obj(n_at_risk = num(at_risk), n_events = num(d), n_censored = num(c), retention_rate = num(rate),
      cumulative_retention = num(cumprod(rate)), km = num(km))
}
rows <- sapply(0:2, function(g) table_of(time[cohort == g], status[cohort == g]))
writeLines(obj(survival = sprintf("\"%s\"", packageVersion("survival")), times = num(time), events = num(status),
               groups = num(cohort), boundaries = num(bounds), cohorts = paste0("[", paste(rows, collapse = ","), "]"),
               overall = table_of(time, status)),
           "tools/reference/cohort_censoring/cohort_censoring_reference.json")
