# Reference for the unit sweep of the Cox fits: one data set (n = 300, tied
# times, about a quarter censored, 30 clusters) with a covariate x1 that is
# multiplied by s = 1, 1e3, 1e5 and 1e6, a 0/1 covariate and an income
# column in currency units (tens of thousands, cents kept). For every scale
# and both ways of handling ties: R's coefficients, model-based covariance,
# robust covariance (robust = TRUE), cluster covariance (cluster(id), no
# small-sample factor) and the log partial likelihood. R's standard errors do
# not move with s: the information matrix is computed in closed form. Also a
# churn data set with an annual_revenue column, fitted as the churn risk
# model fits it (Efron), with 95% hazard-ratio intervals.
# Writes cox_units_reference.json beside this script. Run from the
# repository root:
#   Rscript tools/reference/cox_units/cox_units_reference.R
suppressPackageStartupMessages(library(survival))
set.seed(71031)
n <- 300
x1 <- round(rnorm(n), 6)
x2 <- rbinom(n, 1, 0.45)
income <- round(pmax(rnorm(n, 52000, 16000), 8000), 2)
eta <- 0.35 * x1 - 0.6 * x2 + 2.2e-5 * (income - 52000)
time <- round(rexp(n, 0.06 * exp(eta)), 0) + 1
status <- as.integer(runif(n) > 0.25)
id <- sample(1:30, n, replace = TRUE)

num <- function(x) {
  s <- ifelse(is.na(x), "null", sprintf("%.17g", x))
  paste0("[", paste(s, collapse = ","), "]")
}
mat <- function(m) paste0("[", paste(apply(m, 1, num), collapse = ","), "]")
obj <- function(...) {
  kv <- list(...)
  paste0("{", paste(sprintf("\"%s\":%s", names(kv), unlist(kv)), collapse = ","), "}")
}

fits <- character(0)
for (s in c(1, 1e3, 1e5, 1e6)) {
  xs <- x1 * s
  for (ties in c("efron", "breslow")) {
    f <- coxph(Surv(time, status) ~ xs + x2 + income, ties = ties, robust = TRUE)
    fc <- coxph(Surv(time, status) ~ xs + x2 + income + cluster(id), ties = ties)
    fits <- c(fits, sprintf("\"%s_%s\":%s", ties, format(s, scientific = TRUE),
                            obj(scale = num(s), coef = num(unname(coef(f))), var = mat(f$naive.var),
                                robust_var = mat(f$var), cluster_var = mat(fc$var),
                                loglik = num(f$loglik[2]), n_events = num(sum(status)))))
  }
}

# Churn: tenure-like usage score, a premium flag and annual revenue in
# currency units (hundreds to a few hundred thousand).
m <- 400
usage <- round(runif(m, 0, 10), 3)
premium <- rbinom(m, 1, 0.3)
revenue <- round(exp(rnorm(m, log(40000), 0.8)), 2)
ceta <- -0.12 * usage - 0.5 * premium - 4e-6 * (revenue - 40000)
ctime <- pmin(round(rexp(m, 0.05 * exp(ceta)), 1) + 0.5, 36)
cstatus <- as.integer(ctime < 36 & runif(m) > 0.1)
cf <- coxph(Surv(ctime, cstatus) ~ usage + premium + revenue, ties = "efron")
z <- qnorm(0.975)
cse <- sqrt(diag(vcov(cf)))
churn <- obj(times = num(ctime), events = num(cstatus), usage = num(usage), premium = num(premium),
             annual_revenue = num(revenue), coef = num(unname(coef(cf))), se = num(unname(cse)),
             hr_lower = num(unname(exp(coef(cf) - z * cse))), hr_upper = num(unname(exp(coef(cf) + z * cse))),
             loglik = num(cf$loglik[2]))

out <- c(sprintf("\"survival\":\"%s\"", packageVersion("survival")), sprintf("\"times\":%s", num(time)),
         sprintf("\"events\":%s", num(status)), sprintf("\"x1\":%s", num(x1)), sprintf("\"x2\":%s", num(x2)),
         sprintf("\"income\":%s", num(income)), sprintf("\"cluster\":%s", num(id)), fits,
         sprintf("\"churn\":%s", churn))
writeLines(paste0("{", paste(out, collapse = ","), "}"), "tools/reference/cox_units/cox_units_reference.json")
