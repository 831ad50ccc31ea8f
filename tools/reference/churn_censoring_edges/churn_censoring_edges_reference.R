# References for the churn uplift on inputs at the edges of the censoring
# model and the propensity model. Run from the repository root:
#   Rscript tools/reference/churn_censoring_edges/churn_censoring_edges_reference.R
#
# 1. 800 customers with a usage score and a plan; heavier users are treated
#    more often, churn less and are censored sooner; times rounded up to
#    half a month, so that churns tie with censorings. The censoring
#    probabilities come from coxph on the censoring times with the
#    covariates, stratified by arm (a churn tied with a censoring leaves
#    first: its time is moved just before), and G(t- | x) from basehaz of
#    that fit; the outcome is 1 / G(t-) for a churn by the horizon 10, the
#    AIPW estimate takes glm's propensities and the arm means. Its spread over
#    bootstrap resamples of the customers (censoring model refitted,
#    propensities held) is written beside it. Also the IPTW-weighted
#    Kaplan-Meier RMST difference to 10 (survfit with weights) and the
#    standardised mean difference of usage (var's sample variances).
# 2. 60 customers of whom those with usage above 0.5 are all censored, in
#    the order of their usage and before any churn: coxph's coefficient runs
#    off (it warns "coefficients may be infinite").
suppressPackageStartupMessages(library(survival))
set.seed(8917)
h <- 10
n <- 800
usage <- round(rnorm(n), 3)
plan <- rbinom(n, 1, 0.4)
treated <- rbinom(n, 1, plogis(0.2 + 0.5 * usage))
churn <- rexp(n, 0.05 * exp(-0.6 * usage + 0.3 * plan) * ifelse(treated == 1, 0.6, 1))
censor <- rexp(n, 0.04 * exp(0.9 * usage))
time <- ceiling(pmin(churn, censor) * 2) / 2
status <- as.integer(ceiling(churn * 2) <= ceiling(censor * 2))
X <- cbind(usage, plan)

g_before <- function(time, status, treated, X) {
  tc <- ifelse(status == 1, time - 1e-6, time)
  fit <- coxph(Surv(tc, 1 - status) ~ X + strata(treated), ties = "breslow", timefix = FALSE)
  base <- basehaz(fit, centered = FALSE)
  lp <- drop(X %*% coef(fit))
  g <- numeric(length(time))
  for (a in 0:1) {
    idx <- which(treated == a)
    b <- base[base$strata == paste0("treated=", a), ]
    cum <- stepfun(b$time, c(0, b$hazard), right = TRUE)(tc[idx])
    g[idx] <- exp(-cum * exp(lp[idx]))
  }
  g
}
aipw <- function(y, treated, e) {
  m1 <- mean(y[treated == 1])
  m0 <- mean(y[treated == 0])
  mean((y - m1) * treated / e + (m1 - m0) - (y - m0) * (1 - treated) / (1 - e))
}
e <- fitted(glm(treated ~ X, family = binomial))
stopifnot(all(e > 0.01 & e < 0.99))
outcome <- function(k) ifelse(status[k] == 1 & time[k] <= h, 1 / g_before(time[k], status[k], treated[k], X[k, ]), 0)
ate <- aipw(outcome(seq_len(n)), treated, e)
boot <- replicate(500, {
  k <- sample.int(n, n, replace = TRUE)
  aipw(outcome(k), treated[k], e[k])
})

w <- ifelse(treated == 1, 1 / e, 1 / (1 - e))
rmst <- function(a) {
  s <- survfit(Surv(time[treated == a], status[treated == a]) ~ 1, weights = w[treated == a])
  t <- c(0, s$time[s$time < h], h)
  surv <- c(1, s$surv[s$time < h])
  sum(diff(t) * surv)
}
smd <- (mean(usage[treated == 1]) - mean(usage[treated == 0])) /
  sqrt((var(usage[treated == 1]) + var(usage[treated == 0])) / 2)

set.seed(8918)
m <- 60
u2 <- round(rnorm(m), 3)
t2_treated <- rbinom(m, 1, 0.5)
t2 <- ifelse(u2 > 0.5, round(5 - 0.1 * u2, 4), round(8 + rexp(m, 0.2), 4))
s2 <- as.integer(u2 <= 0.5)
tc2 <- ifelse(s2 == 1, t2 - 1e-6, t2)
warned <- FALSE
invisible(withCallingHandlers(
  coxph(Surv(tc2, 1 - s2) ~ u2 + strata(t2_treated), ties = "breslow", timefix = FALSE),
  warning = function(w) {
    if (grepl("infinite", conditionMessage(w))) warned <<- TRUE
    invokeRestart("muffleWarning")
  }))

num <- function(x) paste0("[", paste(sprintf("%.17g", x), collapse = ","), "]")
writeLines(paste0("{",
                  "\"survival\":\"", packageVersion("survival"), "\",",
                  "\"horizon\":", h, ",",
                  "\"times\":", num(time), ",",
                  "\"events\":", num(status), ",",
                  "\"treated\":", num(treated), ",",
                  "\"usage\":", num(usage), ",",
                  "\"plan\":", num(plan), ",",
                  "\"cox_ipcw_ate\":", sprintf("%.17g", ate), ",",
                  "\"bootstrap_se_propensities_held\":", sprintf("%.17g", sd(boot)), ",",
                  "\"iptw_rmst_difference\":", sprintf("%.17g", rmst(1) - rmst(0)), ",",
                  "\"usage_smd\":", sprintf("%.17g", smd), ",",
                  "\"separated\":{",
                  "\"times\":", num(t2), ",",
                  "\"events\":", num(s2), ",",
                  "\"treated\":", num(t2_treated), ",",
                  "\"usage\":", num(u2), ",",
                  "\"coxph_warns_infinite\":", ifelse(warned, "true", "false"), "}}"),
           "tools/reference/churn_censoring_edges/churn_censoring_edges_reference.json")
